/*
 * Measures text by counting UTF-16 units. Prefixes are resolved first, then the text is cut into
 * hard lines, and with word breaking a hard line may wrap into several. The steps collect one
 * width per line in units; pixels appear only at the end, as the longest width times kFakeAdvance
 * and the number of lines times the line height.
 */
#include "agent/internal/platform/fake/fake_text_layout.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "agent/internal/platform/ui_constants.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

int Units(std::string_view text) { return static_cast<int>(base::EncodeUTF16(text).size()); }

// The text as shown: "&x" is "x", "&&" is "&".
std::string WithoutPrefixes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '&' that ends the text has nothing to mark and is kept: "a&" stays "a&", while "a&&b"
    // becomes "a&b".
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::vector<std::string_view> HardLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Pushed even when nothing follows the last break, so "a\n" is two lines and an empty text is
  // one. LayOutFakeText needs at least one width, as it dereferences the maximum.
  lines.push_back(text.substr(start));
  return lines;
}

// The widths, in units, of the lines one hard line wraps into.
std::vector<int> WrappedWidths(std::string_view line, int max_units) {
  std::vector<int> widths;
  // Not 0, because an empty word before a leading space has width 0: " a" measures 0 + 1 + 1 = 2
  // units.
  int current = -1;  // no word on the line yet
  std::size_t start = 0;
  while (true) {
    std::size_t space = line.find(' ', start);
    int word = Units(line.substr(start, space == std::string_view::npos ? space : space - start));
    if (current < 0) {
      current = word;
    } else if (current + 1 + word <= max_units) {
      current += 1 + word;
    } else {
      widths.push_back(current);
      current = word;
    }
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  widths.push_back(current);
  return widths;
}

}  // namespace

FakeTextExtent LayOutFakeText(std::string_view text, int line_height, int max_width,
                              std::uint32_t format) {
  const std::string shown = (format & kDtNoPrefix) ? std::string(text) : WithoutPrefixes(text);
  std::vector<int> widths;
  if (format & kDtSingleLine) {
    widths.push_back(Units(shown));
  } else {
    const bool wrap = (format & kDtWordBreak) && max_width > 0;
    for (std::string_view line : HardLines(shown)) {
      if (!wrap) {
        widths.push_back(Units(line));
        continue;
      }
      // The division drops a partial advance: 48 pixels hold 48 / 7 = 6 units, too few for "one
      // two".
      for (int w : WrappedWidths(line, max_width / kFakeAdvance)) widths.push_back(w);
    }
  }
  return FakeTextExtent{
      .Width = *std::max_element(widths.begin(), widths.end()) * kFakeAdvance,
      .Height = static_cast<int>(widths.size()) * line_height,
  };
}

}  // namespace vls::platform
