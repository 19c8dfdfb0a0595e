// The pixels GDI's Ellipse and RoundRect cover, as masks (one byte a pixel, 0 or 255, rows of
// `width` bytes): a pixel belongs to the shape when its centre lies inside it, so the shapes
// are aliased as GDI draws them.
#pragma once

#include <cstdint>
#include <vector>

namespace vls::platform {

// A rectangle of width x height with corners of ellipses corner_w x corner_h (each limited to
// the rectangle's side); corners of 0 give the plain rectangle, corners as large as the
// rectangle the ellipse inscribed in it.
std::vector<std::uint8_t> RoundRectMask(std::int32_t width, std::int32_t height,
                                        std::int32_t corner_w, std::int32_t corner_h);

// `outer` (width x height) less the same shape one pixel smaller on every side: the outline
// a one-pixel pen draws.
std::vector<std::uint8_t> OutlineMask(std::int32_t width, std::int32_t height,
                                      std::int32_t corner_w, std::int32_t corner_h);

}  // namespace vls::platform
