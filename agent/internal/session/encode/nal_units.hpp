// The NAL units of an Annex B access unit, as far as the encoder needs to know them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vls::session {

inline constexpr std::uint8_t kNalSliceIDR = 5;
inline constexpr std::uint8_t kNalSPS = 7;
inline constexpr std::uint8_t kNalPPS = 8;

// The type of every NAL unit: each 00 00 01 start code (the last three bytes of a four-byte one
// too) followed by at least one byte contributes that byte & 0x1F; the scan goes on after the
// three start-code bytes.
std::vector<std::uint8_t> nalTypes(std::span<const std::uint8_t> unit);

// True when the unit holds an SPS, a PPS and an IDR slice: it can be decoded alone.
bool isKeyAccessUnit(std::span<const std::uint8_t> unit);

}  // namespace vls::session
