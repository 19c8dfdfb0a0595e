// Constants of the build that every room and the command show or send.
#pragma once

#include "agent/internal/version/version.hpp"

namespace vls::core {

// The program's version (version/version.hpp) and the support telephone number.
inline constexpr const char* kVersion = version::kProgram;
inline constexpr const char* kSupportPhone = "01 99 00 41 27";

}  // namespace vls::core
