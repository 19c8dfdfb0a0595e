#include "base/time_quote.hpp"

namespace vls::base::detail {

std::string QuoteTimeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    // Go writes each byte of a non-ASCII rune, valid or not, as \xNN; only ASCII is kept.
    if (byte < 0x20 || byte >= 0x80) {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
      continue;
    }
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace vls::base::detail
