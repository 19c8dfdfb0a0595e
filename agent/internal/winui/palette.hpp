// The colours every window of the program is painted with, all opaque.
#pragma once

#include "agent/internal/winui/canvas.hpp"

namespace vls::winui {

inline constexpr Color HeaderTop = Hex(0x0B1120);     // header gradient start, title bar
inline constexpr Color HeaderBottom = Hex(0x15234D);  // header gradient end
inline constexpr Color Accent = Hex(0x2563EB);        // primary buttons, focus, first glow
inline constexpr Color AccentDark = Hex(0x1D4ED8);    // info alert icon, selected choice text
inline constexpr Color Indigo = Hex(0x4F46E5);        // primary gradient end, second glow
inline constexpr Color BarStart = Hex(0x0164FE);      // header bottom bar, left
inline constexpr Color BarEnd = Hex(0x10B981);        // header bottom bar, right
inline constexpr Color HeaderText = Hex(0x9CC3FF);    // small text on the header
inline constexpr Color Ink = Hex(0x0F172A);           // main text, edit text, card shadow
inline constexpr Color InkSoft = Hex(0x334155);       // secondary text, field labels
inline constexpr Color Muted = Hex(0x64748B);         // hints, disabled choice text
inline constexpr Color Line = Hex(0xE2E8F0);          // card border, separators
inline constexpr Color LineStrong = Hex(0xCBD5E1);    // input and secondary-button border
inline constexpr Color Background = Hex(0xF4F6FA);    // window background
inline constexpr Color White = Hex(0xFFFFFF);         // cards, field bodies, button text
inline constexpr Color Surface = Hex(0xF8FAFC);       // disabled field, read-only edit
inline constexpr Color Danger = Hex(0xB91C1C);        // error text and icon, danger button text
inline constexpr Color DangerBg = Hex(0xFEF2F2);      // error alert, hovered danger button
inline constexpr Color DangerLine = Hex(0xFECACA);    // error alert and danger button border
inline constexpr Color Success = Hex(0x047857);       // success alert icon and text
inline constexpr Color SuccessBg = Hex(0xECFDF5);     // success alert, success badge halo
inline constexpr Color SuccessLine = Hex(0xA7F3D0);   // success alert border
inline constexpr Color InfoBg = Hex(0xEFF6FF);        // info alert, selected choice, badge halo
inline constexpr Color InfoLine = Hex(0xBFDBFE);      // info alert border
inline constexpr Color DotRed = Hex(0xEF4444);        // invalid field, red urgency dot
inline constexpr Color DotAmber = Hex(0xF59E0B);      // amber urgency dot, countdown's end
inline constexpr Color DotBlue = Hex(0x3B82F6);       // blue urgency dot

// Colours drawn beside the palette by the widgets and buttons.
inline constexpr Color kDisabledPrimary = Hex(0xA7B4D0);  // disabled primary button face
inline constexpr Color kPressedFill = Hex(0xF1F5F9);      // pressed secondary button and choice
inline constexpr Color kHoverLine = Hex(0x94A3B8);        // hover border, disabled button text
inline constexpr Color kDangerHoverLine = Hex(0xFCA5A5);  // hovered danger button border
inline constexpr Color kSecondaryHover = Hex(0xF8FAFC);   // secondary hover and disabled fill
inline constexpr Color kSuccessDisc = Hex(0x10B981);      // success badge disc
inline constexpr Color kCaptionBorder = Hex(0x1E2A4A);    // title-bar border

}  // namespace vls::winui
