// The bytes of the build settings, defined by the file that CMake generates from
// profile_data.cpp.in (see CMakeLists.txt). Internal to this package.
#pragma once

#include <string_view>

namespace vls::provision::detail {

extern const std::string_view kGatewayURL;
extern const std::string_view kCAPem;

}  // namespace vls::provision::detail
