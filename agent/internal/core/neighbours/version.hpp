// Constants of the build that every room and the command show or send.
#pragma once

namespace vls::core {

// The program's version and the support telephone number.
inline constexpr const char* kVersion = "0.3.21";
inline constexpr const char* kSupportPhone = "01 99 00 41 27";

}  // namespace vls::core
