// VLS_VIDEO: "off" keeps the video path off for the whole process. Read once, at the first call.
#pragma once

#include <string_view>

namespace vls::session {

inline constexpr std::string_view kVideoVariable = "VLS_VIDEO";

// Whether the value of VLS_VIDEO switches the video path off (exactly "off").
constexpr bool VideoOffValue(std::string_view value) { return value == "off"; }

// Whether this process never uses the video path.
bool VideoSwitchedOff();

}  // namespace vls::session
