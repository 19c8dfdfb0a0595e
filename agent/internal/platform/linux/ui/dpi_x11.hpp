// The system DPI of an X display, as the windows scale their layout by it: the Xft.dpi
// resource (the desktop's own setting, in the root window's RESOURCE_MANAGER property), else
// the screen's size in pixels over its size in millimetres, else 96.
#pragma once

#include <cstdint>
#include <string_view>

namespace vls::platform {

// `resources`: the RESOURCE_MANAGER text ("name:\tvalue" lines), maybe empty. `pixels` and
// `millimetres`: the screen's height in each unit (0 when unknown).
int DisplayDpi(std::string_view resources, std::int32_t pixels, std::int32_t millimetres);

}  // namespace vls::platform
