// A JSON document read from a stand-in file of the platform root (session table, Security
// Center products, service states). Any thread.
#pragma once

#include <boost/json/value.hpp>
#include <filesystem>

#include "base/result.hpp"

namespace vls::platform {

// The document in `path`: ErrNotExist when there is no such file, an ERROR_INVALID_DATA error
// naming the file when it is not JSON, the I/O error otherwise.
base::Result<boost::json::value> ReadJsonFile(const std::filesystem::path& path);

}  // namespace vls::platform
