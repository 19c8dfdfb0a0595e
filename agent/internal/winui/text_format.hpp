// Format flags of text drawn into a rectangle, with the values of the Windows DrawText flags
// (DT_*), which a Windows backend passes on unchanged. The kit's text drawing always adds
// "no prefix": an ampersand is shown as itself.
#pragma once

#include <cstdint>

namespace vls::winui {

using TextFormat = std::uint32_t;

inline constexpr TextFormat kTextLeft = 0x0;            // DT_LEFT
inline constexpr TextFormat kTextCenter = 0x1;          // DT_CENTER
inline constexpr TextFormat kTextRight = 0x2;           // DT_RIGHT
inline constexpr TextFormat kTextVCenter = 0x4;         // DT_VCENTER
inline constexpr TextFormat kTextWordBreak = 0x10;      // DT_WORDBREAK
inline constexpr TextFormat kTextSingleLine = 0x20;     // DT_SINGLELINE
inline constexpr TextFormat kTextEndEllipsis = 0x8000;  // DT_END_ELLIPSIS

}  // namespace vls::winui
