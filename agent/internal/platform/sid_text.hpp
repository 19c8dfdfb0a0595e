// Security identifiers in their string form ("S-1-5-18", "S-1-5-21-<a>-<b>-<c>-1001"), as
// ConvertStringSidToSidW reads them: "S-1-", an identifier authority, then 1 to 15 decimal
// sub-authorities of 32 bits each.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace vls::platform {

inline constexpr uint32_t kErrorInvalidSid = 1337;  // ERROR_INVALID_SID

// No error for a SID in string form; ERROR_INVALID_SID otherwise.
base::Error CheckSidText(std::string_view sid);

}  // namespace vls::platform
