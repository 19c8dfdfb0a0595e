/*
 * Splits a version into three numbers and compares two versions as arrays, so that an upgrade that
 * goes backwards is refused.
 */
#include "agent/internal/service/versions.hpp"

#include <charconv>

namespace vls::service {

std::optional<std::array<uint64_t, 3>> parseVersion(std::string_view text) {
  std::array<uint64_t, 3> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t dot = text.find('.');
    std::string_view part = i + 1 < parts.size() ? text.substr(0, dot) : text;
    if (i + 1 < parts.size() && dot == std::string_view::npos) return std::nullopt;
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // A part of digits only can still overflow 64 bits; from_chars then reports an error and the
    // text is no version.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (i + 1 < parts.size()) text.remove_prefix(dot + 1);
  }
  return parts;
}

base::Error validateUpgradeVersion(std::string_view installed, std::string_view next) {
  const base::Error unknown = base::New("version non reconnue");
  std::optional<std::array<uint64_t, 3>> n = parseVersion(next);
  if (!n) return unknown;
  if (installed.empty()) return {};
  std::optional<std::array<uint64_t, 3>> i = parseVersion(installed);
  if (!i) return unknown;
  // Arrays compare from the first element on: 0.9.9 is below 0.10.0 because 9 < 10 settles it
  // before the last number.
  if (*n < *i) return base::New("le retour vers une version plus ancienne est interdit");
  return {};
}

}  // namespace vls::service
