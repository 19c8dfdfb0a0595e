// Where DrawText puts each line of a text in its rectangle, given a way to measure a line: the
// line breaks, the word wrapping, the ellipsis, the "&" prefixes, the alignment and the box
// that DT_CALCRECT answers. Pure, so it is tested without any font.
//
// The rules, for the kDt* flags the program uses:
// - Lines end at "\r\n", "\n" or "\r"; a break at the very end starts no new line. With
//   kDtSingleLine the breaks are dropped and the text is one line.
// - kDtWordBreak (multi-line only) breaks a line at spaces where it would pass the rectangle's
//   width; the spaces at a break are dropped; a word wider than the rectangle stays whole on its
//   own line and overflows.
// - kDtEndEllipsis: a line wider than the rectangle loses characters at its end until it fits
//   with "..." after it.
// - Without kDtNoPrefix, "&x" shows x underlined and "&&" shows "&"; a last lone "&" is dropped.
// - kDtCenter / kDtRight align each line on its own; kDtVCenter centres the line vertically,
//   with kDtSingleLine only. Lines are line_height apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

struct LaidOutLine {
  std::string text;  // what is drawn (prefixes resolved, ellipsis added)
  std::int32_t x = 0;
  std::int32_t y = 0;  // the top of the line's cell
  std::int32_t width = 0;
  // The byte ranges of `text` shown underlined ("&x").
  std::vector<std::pair<std::size_t, std::size_t>> underlined;
};

struct TextLayout {
  std::vector<LaidOutLine> lines;
  // DT_CALCRECT's rectangle: the left and top kept, right = left + the widest line, bottom =
  // top + lines × line height.
  WinRect box;
  // DrawText's answer: the height of the lines, from the rectangle's top with kDtVCenter.
  std::int32_t height = 0;
};

// The width in pixels of one line of text (UTF-8).
using MeasureLine = std::function<std::int32_t(std::string_view)>;

TextLayout LayOutText(std::string_view text, const WinRect& r, std::uint32_t format,
                      std::int32_t line_height, const MeasureLine& measure);

}  // namespace vls::platform
