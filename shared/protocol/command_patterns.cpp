/*
 * Checks text against four fixed patterns by hand, reading from the first byte to the last so that
 * nothing may precede or follow a match. The functions share only the small ASCII tests and keep
 * no state. They do not trim or change case, so callers normalise first.
 */
#include "shared/protocol/command_patterns.hpp"

#include "base/utf8.hpp"

namespace vls::protocol {
namespace {

bool AsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool AsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool UpperHex(char c) { return AsciiDigit(c) || (c >= 'A' && c <= 'F'); }

}  // namespace

bool ValidPackageID(std::string_view id) {
  // The empty test must come before id[0] is read.
  if (id.empty() || id.size() > 128 || !AsciiAlnum(id[0])) return false;
  for (const char c : id.substr(1)) {
    if (!AsciiAlnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

bool ValidSoftwareKey(std::string_view key) {
  // Four bytes are the prefix and one byte of name, which also makes key[2] readable.
  if (key.size() < 4 || key[2] != ':') return false;
  if (key.substr(0, 2) != "64" && key.substr(0, 2) != "32") return false;
  std::string_view name = key.substr(3);
  std::size_t count = 0;
  while (!name.empty()) {
    const base::DecodedRune r = base::DecodeRune(name);
    if (r.rune == '\\' || r.rune == '/' || r.rune < 0x20 || r.rune == 0x7F) return false;
    if (++count > 255) return false;
    name.remove_prefix(r.width);
  }
  return count >= 1;
}

bool ValidUpdateReference(std::string_view kb) {
  if (kb.size() < 8 || kb.size() > 10 || kb.substr(0, 2) != "KB") return false;
  for (const char c : kb.substr(2)) {
    if (!AsciiDigit(c)) return false;
  }
  return true;
}

bool ValidHardwareAddress(std::string_view mac) {
  if (mac.size() != 17) return false;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // Colons belong at indexes 2, 5, 8, 11 and 14.
    if (i % 3 == 2 ? mac[i] != ':' : !UpperHex(mac[i])) return false;
  }
  return true;
}

}  // namespace vls::protocol
