// The brand images built into the program, decoded on first use and scaled to the heights the
// windows ask for. Decoded and scaled images stay for the life of the process.
//
// Thread-safe: one mutex guards both caches for the whole of each call, decoding and scaling
// included. Returned references stay valid for the life of the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "agent/internal/winui/canvas.hpp"

namespace vls::winui {

// The key's image scaled to exactly `height` pixels, the width following the aspect ratio
// (rounded to the nearest pixel, at least 1): "remote" is the 1200 x 131 product wordmark,
// "orvane" the maker's 900 x 170 logo, "icon" and every other key the 256 x 256 square image.
// A height below 1, or one too large to scale, gives an empty image. Cached per image and
// height: the same key and height return the same image.
const Image& Logo(std::string_view key, int height);

// PNG bytes as straight-alpha 8-bit RGBA; a 1 x 1 fully transparent image when they do not
// decode.
Image DecodeLogo(std::span<const std::uint8_t> png);

}  // namespace vls::winui
