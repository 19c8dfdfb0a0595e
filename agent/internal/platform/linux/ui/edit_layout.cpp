/*
 * Works out where the text of an edit goes, from widths given by the caller's measuring function;
 * it draws nothing and keeps no state. WrapLines cuts the text into ranges, LineOfPosition finds
 * the range of a caret, and PositionAtX and XOfPosition convert between pixels and positions
 * inside it. The two scroll functions then move the view as needed to show the caret. Positions
 * are UTF-16 indexes, and the lines have to stay in the order WrapLines gave them.
 */
#include "agent/internal/platform/linux/ui/edit_layout.hpp"

#include <algorithm>
#include <cstdlib>

namespace vls::platform {
namespace {

// The boundary after the character at `i` (a surrogate pair is one character).
std::size_t NextCharacter(std::u16string_view text, std::size_t i) {
  // The length is tested first so that a high half at the very end is not read past. A half
  // without its partner counts as one character.
  if (i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    return i + 2;
  }
  return i + 1;
}

std::int32_t Width(std::u16string_view text, std::size_t start, std::size_t end,
                   const MeasureText& measure) {
  return end > start ? measure(text.substr(start, end - start)) : 0;
}

// The lines of the paragraph [start, end), which has no line break.
void WrapParagraph(std::u16string_view text, std::size_t start, std::size_t end, std::int32_t width,
                   const MeasureText& measure, std::vector<EditLine>& lines) {
  std::size_t line_start = start;
  while (true) {
    std::size_t fits = line_start;  // the end of the last whole word that fits, its spaces after
    std::size_t p = line_start;
    bool overflow = false;
    while (p < end) {
      std::size_t word_end = p;
      while (word_end < end && text[word_end] == u' ') ++word_end;  // leading spaces
      while (word_end < end && text[word_end] != u' ') word_end = NextCharacter(text, word_end);
      // Measured from the start of the line and without the spaces after the word, so those may
      // hang over the edge. At 8 pixels a character and a width of 32, "ab cdefgh" gives "ab ",
      // "cdef" and "gh".
      if (Width(text, line_start, word_end, measure) > width) {
        overflow = true;
        break;
      }
      while (word_end < end && text[word_end] == u' ') ++word_end;
      fits = p = word_end;
    }
    if (!overflow) {
      lines.push_back({line_start, end});
      return;
    }
    if (fits == line_start) {
      // One word wider than the line: as many of its characters as fit, at least one.
      std::size_t cut = NextCharacter(text, line_start);
      // The first character is taken without measuring, so the line moves on even when the width
      // is less than one character. Otherwise the outer loop would not end.
      for (std::size_t next = NextCharacter(text, cut);
           cut < end && Width(text, line_start, next, measure) <= width;
           next = NextCharacter(text, next)) {
        cut = next;
      }
      fits = cut;
    }
    lines.push_back({line_start, fits});
    line_start = fits;
    // Reached when the last character alone is wider than the line. Another round would add an
    // empty line after it.
    if (line_start >= end) return;
  }
}

}  // namespace

std::vector<EditLine> WrapLines(std::u16string_view text, std::int32_t width,
                                const MeasureText& measure) {
  std::vector<EditLine> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end == start || width <= 0) {
      // An empty paragraph still gives a line, so the caret has a place: "a\r\n" gives [0, 1) and
      // [3, 3), and an empty text gives [0, 0).
      lines.push_back({start, end});
    } else {
      WrapParagraph(text, start, end, width, measure, lines);
    }
    if (end == text.size()) return lines;
    start = end + 2;
  }
}

std::size_t LineOfPosition(const std::vector<EditLine>& lines, std::size_t position) {
  // Finds the last line that starts at or before the position. With [0, 3) and [3, 7), position 3
  // is on the second line, and a position inside a line break stays on the line before it.
  const auto after = std::upper_bound(lines.begin(), lines.end(), position,
                                      [](std::size_t p, const EditLine& l) { return p < l.start; });
  return after == lines.begin() ? 0 : static_cast<std::size_t>(after - lines.begin()) - 1;
}

std::size_t PositionAtX(std::u16string_view text, const EditLine& line, std::int32_t x,
                        const MeasureText& measure) {
  std::size_t best = line.start;
  std::int32_t best_distance = std::abs(x);
  for (std::size_t p = line.start; p < line.end;) {
    p = NextCharacter(text, p);
    const std::int32_t distance = std::abs(Width(text, line.start, p, measure) - x);
    // On a tie the earlier boundary stays: with a character 8 wide, x = 4 gives the position
    // before it.
    if (distance >= best_distance) break;  // widths grow: the next ones are farther still
    best = p;
    best_distance = distance;
  }
  return best;
}

std::int32_t XOfPosition(std::u16string_view text, const EditLine& line, std::size_t position,
                         const MeasureText& measure) {
  // A position outside the line gives the x of its nearer end.
  return Width(text, line.start, std::clamp(position, line.start, line.end), measure);
}

std::int32_t ScrollToShowX(std::int32_t offset, std::int32_t caret_x, std::int32_t view_width,
                           std::int32_t text_width) {
  if (view_width <= 0) return std::max(0, caret_x);
  // The caret takes one pixel after the text: the text and it need that much room.
  const std::int32_t widest = std::max(0, text_width + 1 - view_width);
  // Also brings the view back when the text has become shorter.
  offset = std::clamp(offset, 0, widest);
  if (caret_x < offset) return std::max(0, caret_x - view_width / 4);
  if (caret_x >= offset + view_width) {
    // Goes a quarter of the view beyond the caret, so the next keys need no new scroll. With a
    // view of 100, a text of 300 and the caret at 150, the offset goes from 0 to 76.
    return std::min(widest, caret_x - view_width + 1 + view_width / 4);
  }
  return offset;
}

std::size_t ScrollToShowLine(std::size_t first, std::size_t caret_line, std::size_t visible,
                             std::size_t line_count) {
  if (visible == 0) return caret_line;
  // The sizes are unsigned, so fewer lines than rows must not reach the subtraction.
  const std::size_t last_first = line_count > visible ? line_count - visible : 0;
  first = std::min(first, last_first);
  if (caret_line < first) return caret_line;
  if (caret_line >= first + visible) return caret_line + 1 - visible;
  return first;
}

}  // namespace vls::platform
