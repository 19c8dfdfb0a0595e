// Registry values between the facility's typed `Value` and the bytes RegSetValueExW takes and
// RegQueryValueExW gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/registry.hpp"
#include "base/result.hpp"

namespace vls::platform {

// A name or text as the registry keeps it, in UTF-16: a NUL is ErrInvalidParameter, and each
// run of invalid UTF-8 becomes one U+FFFD.
base::Result<std::wstring> WideText(std::string_view text);

// The data of `value` for its type: texts with their NUL, a list as its texts each with a NUL
// and one NUL more, numbers in little-endian order. A kNone value is ErrInvalidParameter.
base::Result<std::vector<uint8_t>> EncodeValue(const Value& value);

// The value stored as `type` with `data`. Texts end at their first NUL (or with the data when
// it has none); a list keeps its empty texts but not the empty one that ends it. A number of
// the wrong size is ERROR_INVALID_DATA; a type the facility does not know is ErrUnexpectedType.
base::Result<Value> DecodeValue(uint32_t type, const std::vector<uint8_t>& data);

}  // namespace vls::platform
