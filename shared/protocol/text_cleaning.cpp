#include "shared/protocol/text_cleaning.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::protocol {
namespace {

// Appends the cleaned form of one line to `out`.
void AppendCleanLine(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  bool pending_space = false;
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    text.remove_prefix(r.width);
    if (base::IsControlOrSeparator(r.rune) || base::IsSpace(r.rune)) {
      pending_space = true;
      continue;
    }
    if (pending_space && out.size() > start) out += ' ';
    pending_space = false;
    base::AppendRune(out, r.rune);  // an invalid byte decodes as U+FFFD and is written so
  }
}

}  // namespace

std::string CleanLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCleanLine(out, text);
  return out;
}

std::string CleanBlock(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank_pending = false;  // an empty line seen since the last line with text
  while (true) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);  // CR LF is one line break
    }
    std::string cleaned = CleanLine(line);
    if (cleaned.empty()) {
      blank_pending = true;
    } else {
      // Lines with text are joined by one line feed, or by two when empty lines came between;
      // empty lines before the first and after the last line with text are dropped.
      if (!out.empty()) out += blank_pending ? "\n\n" : "\n";
      out += cleaned;
      blank_pending = false;
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace vls::protocol
