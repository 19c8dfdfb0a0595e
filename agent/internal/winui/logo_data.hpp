// The PNG files of agent/internal/winui/images, compiled in by the build (logo_data.cpp.in).
#pragma once

#include <cstdint>
#include <span>

namespace vls::winui::logo_data {

extern const std::span<const std::uint8_t> kRemote;  // images/remote.png, 1200 x 131
extern const std::span<const std::uint8_t> kOrvane;  // images/orvane.png, 900 x 170
extern const std::span<const std::uint8_t> kIcon;    // images/icon.png, 256 x 256

}  // namespace vls::winui::logo_data
