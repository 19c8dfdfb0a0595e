// How FakeGdi lays text out: every UTF-16 unit advances kFakeAdvance pixels and every line is
// as tall as the font's line height, so a test can compute what a measure gives.
//
// Lines break at "\r\n", "\n" and "\r" unless kDtSingleLine; with kDtWordBreak (and a positive
// width) a line also breaks at spaces before a word that would pass the width, the space
// itself taking no room at the break; a word wider than the line stays whole and overflows.
// Without kDtNoPrefix, "&x" counts as "x" and "&&" as "&". An empty text is one empty line.
#pragma once

#include <cstdint>
#include <string_view>

namespace vls::platform {

inline constexpr int kFakeAdvance = 7;

struct FakeTextExtent {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const FakeTextExtent&, const FakeTextExtent&) = default;
};

FakeTextExtent LayOutFakeText(std::string_view text, int line_height, int max_width,
                              std::uint32_t format);

}  // namespace vls::platform
