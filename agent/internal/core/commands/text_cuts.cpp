/*
 * Shortens text for reports by trimming, then cutting at line ends or by whole characters.
 * firstLine passes its line on to cutRunes.
 */
#include "agent/internal/core/commands/text_cuts.hpp"

#include <vector>

#include "base/text.hpp"

namespace vls::core {

std::string cutRunes(std::string_view text, size_t n) {
  return std::string(base::FirstRunes(text, n));
}

std::string firstLine(std::string_view text, size_t n) {
  std::string_view trimmed = base::TrimSpace(text);
  // Without a line end the search gives npos, and substr then keeps everything.
  trimmed = trimmed.substr(0, trimmed.find_first_of("\r\n"));
  return cutRunes(trimmed, n);
}

std::string tailLines(std::string_view text, size_t n) {
  std::string_view trimmed = base::TrimSpace(text);
  std::vector<std::string_view> lines;
  // Runs at least once, so an empty text counts as one empty line.
  for (size_t start = 0;;) {
    size_t end = trimmed.find('\n', start);
    lines.push_back(trimmed.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  size_t first = 0;
  std::string out;
  if (lines.size() > n) {
    first = lines.size() - n;
    out = "…";
    // With n = 0 the result is "…" alone.
    if (n > 0) out += "\n";
  }
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += "\n";
    out.append(lines[i]);
  }
  return out;
}

std::string upperFirst(std::string_view text) {
  if (text.empty()) return {};
  base::DecodedRune first = base::DecodeRune(text);
  // An invalid first byte is kept as it is.
  if (first.rune == base::kRuneError && first.width == 1) return std::string(text);
  // The remainder starts after the bytes of the first character, two for "é".
  std::string out = base::EncodeRune(base::ToUpper(first.rune));
  out.append(text.substr(first.width));
  return out;
}

}  // namespace vls::core
