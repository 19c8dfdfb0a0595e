// The icons of message boxes as simple glyphs: a red disc with a white cross (error), a yellow
// triangle with a black "!" (warning), a blue disc with a white "i" (information), drawn at any
// size, smoothed, over a given background. Pure.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/internal/platform/linux/ui/message_box_layout.hpp"

namespace vls::platform {

// size × size pixels, rows top-down, each 0x00RRGGBB (the bytes B, G, R, X of a 32-bit
// BI_RGB picture); all background for BoxIcon::kNone.
std::vector<std::uint32_t> BoxIconPixels(BoxIcon icon, int size, std::uint32_t background);

}  // namespace vls::platform
