#include "shared/protocol/service_rules.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::protocol {
namespace {

constexpr std::size_t kMaxFileNameRunes = 255;

}  // namespace

namespace detail {
bool HasControlCharacter(std::string_view text) {
  for (char ch : text) {
    // Every control character is one byte, and no byte of a longer UTF-8 sequence is below
    // 0x80, so a byte scan finds exactly the control characters.
    if (base::IsControl(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}
}  // namespace detail

bool ValidTransferID(std::string_view id) {
  if (id.size() != kTransferIDSize) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char ch = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return false;
    } else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) {
      return false;
    }
  }
  return true;
}

base::Error CheckPath(std::string_view path, bool allow_empty) {
  if (path.empty() && allow_empty) return base::Error();
  if (path.empty() || path.size() > kMaxPathSize || !base::ValidUTF8(path) ||
      detail::HasControlCharacter(path)) {
    return base::New("chemin invalide");
  }
  return base::Error();
}

bool ValidFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (!base::ValidUTF8(name) || base::RuneCount(name) > kMaxFileNameRunes) return false;
  if (name.find_first_of("\\/:*?\"<>|") != std::string_view::npos) return false;
  return !detail::HasControlCharacter(name);
}

}  // namespace vls::protocol
