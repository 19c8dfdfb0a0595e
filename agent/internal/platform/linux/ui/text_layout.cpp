/*
 * Lays out a text in stages that all work on one resolved copy of it: Resolve makes the copy,
 * HardLines and Wrap cut it into byte ranges, and LayOutText turns each range into a placed line.
 * Ranges, underlines included, index the resolved text and become relative to their own line only
 * at the end. Every width comes from the caller's `measure`, so wrapping, shortening and alignment
 * agree with one another.
 */
#include "agent/internal/platform/linux/ui/text_layout.hpp"

#include <algorithm>
#include <utility>

#include "agent/internal/platform/ui_constants.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

constexpr std::string_view kEllipsis = "...";

// The text as shown: prefixes resolved (unless kDtNoPrefix), line breaks dropped with
// kDtSingleLine; the underlined characters as ranges of it.
struct Shown {
  // Resolve may make this shorter than the input, so an offset into the caller's text means
  // nothing here.
  std::string text;
  std::vector<Range> underlined;
};

// Copies byte by byte. That is sound in UTF-8, where no byte of a longer character equals '&',
// '\r' or '\n'.
Shown Resolve(std::string_view text, std::uint32_t format) {
  Shown shown;
  const bool prefixes = (format & kDtNoPrefix) == 0;
  const bool single = (format & kDtSingleLine) != 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Nothing takes the place of a dropped break: "ab\r\ncd" becomes "abcd".
    if (single && (c == '\r' || c == '\n')) {
      ++i;
      continue;
    }
    if (prefixes && c == '&') {
      if (i + 1 == text.size()) break;
      if (text[i + 1] == '&') {
        shown.text += '&';
        i += 2;
        continue;
      }
      // The whole character after "&" is taken, so that a range never cuts one in two: "&é" gives
      // the range (0, 2).
      const std::size_t n = base::DecodeRune(text.substr(i + 1)).width;
      shown.underlined.emplace_back(shown.text.size(), shown.text.size() + n);
      shown.text.append(text.substr(i + 1, n));
      i += 1 + n;
      continue;
    }
    shown.text += c;
    ++i;
  }
  return shown;
}

// The lines between breaks, as ranges of s (a break at the very end starts no line).
std::vector<Range> HardLines(std::string_view s) {
  std::vector<Range> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    // Empty lines count: "ab\n\ncd" gives (0, 2), (3, 3) and (4, 6).
    lines.emplace_back(start, i);
    // "\r\n" is one break; without this step it would add an empty line.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.emplace_back(start, s.size());
  return lines;
}

std::size_t SkipSpaces(std::string_view s, std::size_t i, std::size_t end) {
  while (i < end && s[i] == ' ') ++i;
  return i;
}

std::size_t SkipWord(std::string_view s, std::size_t i, std::size_t end) {
  while (i < end && s[i] != ' ') ++i;
  return i;
}

// The line [start, end) broken at spaces into lines no wider than `width`, except a word that
// alone is wider.
void Wrap(std::string_view s, Range line, std::int32_t width, const MeasureLine& measure,
          std::vector<Range>& out) {
  // The first word is taken whatever its width, so each turn moves forward and the loop ends.
  // Spaces at the very start of the line stay in its first range.
  auto [start, end] = line;
  do {
    std::size_t fits = SkipWord(s, SkipSpaces(s, start, end), end);
    while (fits < end) {
      const std::size_t next = SkipWord(s, SkipSpaces(s, fits, end), end);
      // The candidate is measured whole from the line's start, inner spaces included. At 10 pixels
      // a character and a width of 100, "un deux" is 70 and fits, while "un deux trois" is 130 and
      // does not.
      if (measure(s.substr(start, next - start)) > width) break;
      fits = next;
    }
    out.emplace_back(start, fits);
    start = SkipSpaces(s, fits, end);
  } while (start < end);
}

// `line` shortened at its end, with "...", to fit `width` (only "..." when nothing fits).
std::size_t Ellipsize(std::string_view s, Range line, std::int32_t width,
                      const MeasureLine& measure, std::string& text) {
  std::size_t end = line.second;
  while (end > line.first) {
    // Goes back one character, not one byte, so the text kept remains valid UTF-8.
    end -= base::DecodeLastRune(s.substr(line.first, end - line.first)).width;
    text.assign(s.substr(line.first, end - line.first));
    text.append(kEllipsis);
    if (measure(text) <= width) break;
  }
  if (end == line.first) text.assign(kEllipsis);
  // The caller needs this offset in `s` to tell which underlined characters are still shown.
  return end;
}

}  // namespace

TextLayout LayOutText(std::string_view text, const WinRect& r, std::uint32_t format,
                      std::int32_t line_height, const MeasureLine& measure) {
  const Shown shown = Resolve(text, format);
  const std::string_view s = shown.text;
  const std::int32_t width = r.Width();

  std::vector<Range> ranges;
  if ((format & kDtSingleLine) != 0) {
    if (!s.empty()) ranges.emplace_back(0, s.size());
  } else {
    for (const Range& hard : HardLines(s)) {
      if ((format & kDtWordBreak) != 0 && hard.first < hard.second) {
        Wrap(s, hard, width, measure, ranges);
      } else {
        ranges.push_back(hard);
      }
    }
  }

  TextLayout layout;
  std::int32_t top = r.Top;
  if ((format & kDtSingleLine) != 0 && (format & kDtVCenter) != 0) {
    // In a rectangle from 10 to 50 with lines of 16, the top is 10 + (40 - 16) / 2 = 22. A
    // rectangle lower than the line gives a top above its own.
    top = r.Top + (r.Height() - line_height) / 2;
  }
  std::int32_t widest = 0;
  for (const Range& range : ranges) {
    LaidOutLine line;
    std::size_t shown_end = range.second;
    line.text.assign(s.substr(range.first, range.second - range.first));
    line.width = measure(line.text);
    if ((format & kDtEndEllipsis) != 0 && line.width > width) {
      shown_end = Ellipsize(s, range, width, measure, line.text);
      // Measured again because the text changed. The result can still pass `width` when only "..."
      // is left.
      line.width = measure(line.text);
    }
    for (const auto& [b, e] : shown.underlined) {
      // Keeps the underlines wholly inside this line and before the part the ellipsis cut.
      if (b >= range.first && e <= shown_end) {
        line.underlined.emplace_back(b - range.first, e - range.first);
      }
    }
    if ((format & kDtCenter) != 0) {
      line.x = r.Left + (width - line.width) / 2;
    } else if ((format & kDtRight) != 0) {
      line.x = r.Right - line.width;
    } else {
      line.x = r.Left;
    }
    // The line is not in the list yet, so the list's size is this line's index.
    line.y = top + static_cast<std::int32_t>(layout.lines.size()) * line_height;
    widest = std::max(widest, line.width);
    layout.lines.push_back(std::move(line));
  }
  const auto count = static_cast<std::int32_t>(layout.lines.size());
  // The box ignores centring while the height includes it: in the example above, with the top at
  // 22, the box ends at 26 and the height is 12 + 16 = 28.
  layout.box = {r.Left, r.Top, r.Left + widest, r.Top + count * line_height};
  layout.height = top - r.Top + count * line_height;
  return layout;
}

}  // namespace vls::platform
