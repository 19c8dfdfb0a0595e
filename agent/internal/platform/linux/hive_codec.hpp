// The on-disk form of a registry hive of the Linux backend: one JSON document per hive.
//
//   {"format":"vls-registry-hive","version":1,"next_id":7,
//    "root":{"name":"","id":1,"written":1702633200000000000,"values":[],"subkeys":[
//      {"name":"SOFTWARE","id":2,"written":...,"values":[
//         {"name":"Flag","type":"REG_DWORD","data":1}],"subkeys":[...]}]}}
//
// "written" is the last write time in nanoseconds since 1970. Value data by type: REG_SZ and
// REG_EXPAND_SZ a string, REG_MULTI_SZ an array of strings, REG_DWORD and REG_QWORD a number,
// REG_BINARY a string of lower-case hexadecimal digits. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "agent/internal/platform/registry_tree.hpp"
#include "base/result.hpp"

namespace vls::platform {

std::string EncodeHive(const Hive& hive);

// The hive of `text`; a text that is not a well-formed hive is an error with the code
// ERROR_BADDB, whose text names what is wrong.
base::Result<Hive> DecodeHive(std::string_view text);

}  // namespace vls::platform
