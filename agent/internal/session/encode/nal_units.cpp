/*
 * Scans a byte stream for start codes to list its NAL unit types, and decides from that list
 * whether the unit is a key one.
 */
#include "agent/internal/session/encode/nal_units.hpp"

#include <algorithm>

namespace vls::session {

std::vector<std::uint8_t> nalTypes(std::span<const std::uint8_t> unit) {
  std::vector<std::uint8_t> types;
  // The sum i + 3 keeps units under four bytes out, where size() - 3 would wrap around.
  for (std::size_t i = 0; i + 3 < unit.size();) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      types.push_back(unit[i + 3] & 0x1F);
      i += 3;
    } else {
      ++i;
    }
  }
  return types;
}

bool isKeyAccessUnit(std::span<const std::uint8_t> unit) {
  std::vector<std::uint8_t> types = nalTypes(unit);
  auto has = [&](std::uint8_t t) {
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  return has(kNalSPS) && has(kNalPPS) && has(kNalSliceIDR);
}

}  // namespace vls::session
