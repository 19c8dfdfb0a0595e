#include "shared/updates/version.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace vls::updates {
namespace {

using Numbers = std::array<std::uint32_t, 3>;

// The three numbers of a valid version; nothing otherwise.
std::optional<Numbers> ParseVersion(std::string_view text) {
  Numbers numbers{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < numbers.size(); ++part) {
    if (part > 0) {
      if (i == text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || (digits > 1 && text[start] == '0')) return std::nullopt;
    numbers[part] = value;
  }
  // A seventh digit stops the loop above and fails here, as any other trailing text.
  if (i != text.size()) return std::nullopt;
  return numbers;
}

}  // namespace

bool ValidVersion(std::string_view version) { return ParseVersion(version).has_value(); }

bool Newer(std::string_view a, std::string_view b) {
  const std::optional<Numbers> na = ParseVersion(a);
  const std::optional<Numbers> nb = ParseVersion(b);
  if (!na || !nb) return false;
  return *na > *nb;
}

}  // namespace vls::updates
