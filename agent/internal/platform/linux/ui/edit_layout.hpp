// Where an EDIT control's text goes on screen: the lines of a multi-line edit wrapped at its
// width, the position under a point, and the scroll that keeps the caret in view. Widths come
// from a measuring function (the DC's font in the window procedure, a fixed advance in tests).
// Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vls::platform {

// The width in pixels of a run of text drawn on one line.
using MeasureText = std::function<std::int32_t(std::u16string_view)>;

// One line on screen: the units [start, end) of the text, its line break (if any) excluded.
struct EditLine {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const EditLine&, const EditLine&) = default;
};

// A multi-line text in lines: broken after each "\r\n", and wrapped at `width` after the
// spaces ending the last word that fits (the spaces stay at the end of their line); a word
// wider than the line is broken between characters. Never empty: an empty text is one line.
std::vector<EditLine> WrapLines(std::u16string_view text, std::int32_t width,
                                const MeasureText& measure);

// The line holding `position`; at a wrapped line's end, the next line (where the caret shows).
std::size_t LineOfPosition(const std::vector<EditLine>& lines, std::size_t position);

// The position in `line` nearest to `x` pixels from the line's start (the character boundary
// whose left edge is closest).
std::size_t PositionAtX(std::u16string_view text, const EditLine& line, std::int32_t x,
                        const MeasureText& measure);

// The x of `position` from its line's start.
std::int32_t XOfPosition(std::u16string_view text, const EditLine& line, std::size_t position,
                         const MeasureText& measure);

// The horizontal scroll of a single-line edit, in pixels, that shows the caret at `caret_x`
// (from the text's start) in a view `view_width` wide: unchanged while the caret is in view,
// else by a quarter of the view past it, as Windows jumps; never past the text's start.
std::int32_t ScrollToShowX(std::int32_t offset, std::int32_t caret_x, std::int32_t view_width,
                           std::int32_t text_width);

// The first line shown by a multi-line edit showing `visible` lines so that `caret_line` is in
// view, and no blank space below the last line once the text is longer than the view.
std::size_t ScrollToShowLine(std::size_t first, std::size_t caret_line, std::size_t visible,
                             std::size_t line_count);

}  // namespace vls::platform
