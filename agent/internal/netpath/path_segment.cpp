/*
 * Percent-encodes a text byte by byte for use as one URL path segment, and separately tells the
 * texts that escaping cannot make into one.
 */
#include "agent/internal/netpath/path_segment.hpp"

namespace vls::netpath {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EscapePathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15: 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool NamesOneSegment(std::string_view text) { return !text.empty() && text != "." && text != ".."; }

}  // namespace vls::netpath
