// The colours of palette.hpp with the 24-bit values they must have, for the tests that check
// them in the kit and on the screen.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/internal/winui/palette.hpp"

namespace vls::winui {

struct PaletteCase {
  const char* name;
  Color colour;
  std::uint32_t value;  // 0xRRGGBB
};

// The 27 colours of the palette in order, then the literals beside it.
inline const std::vector<PaletteCase> kPaletteCases = {
    {"HeaderTop", HeaderTop, 0x0B1120},
    {"HeaderBottom", HeaderBottom, 0x15234D},
    {"Accent", Accent, 0x2563EB},
    {"AccentDark", AccentDark, 0x1D4ED8},
    {"Indigo", Indigo, 0x4F46E5},
    {"BarStart", BarStart, 0x0164FE},
    {"BarEnd", BarEnd, 0x10B981},
    {"HeaderText", HeaderText, 0x9CC3FF},
    {"Ink", Ink, 0x0F172A},
    {"InkSoft", InkSoft, 0x334155},
    {"Muted", Muted, 0x64748B},
    {"Line", Line, 0xE2E8F0},
    {"LineStrong", LineStrong, 0xCBD5E1},
    {"Background", Background, 0xF4F6FA},
    {"White", White, 0xFFFFFF},
    {"Surface", Surface, 0xF8FAFC},
    {"Danger", Danger, 0xB91C1C},
    {"DangerBg", DangerBg, 0xFEF2F2},
    {"DangerLine", DangerLine, 0xFECACA},
    {"Success", Success, 0x047857},
    {"SuccessBg", SuccessBg, 0xECFDF5},
    {"SuccessLine", SuccessLine, 0xA7F3D0},
    {"InfoBg", InfoBg, 0xEFF6FF},
    {"InfoLine", InfoLine, 0xBFDBFE},
    {"DotRed", DotRed, 0xEF4444},
    {"DotAmber", DotAmber, 0xF59E0B},
    {"DotBlue", DotBlue, 0x3B82F6},
    // Literals beside the palette.
    {"disabled primary", kDisabledPrimary, 0xA7B4D0},
    {"pressed", kPressedFill, 0xF1F5F9},
    {"hover line", kHoverLine, 0x94A3B8},
    {"danger hover", kDangerHoverLine, 0xFCA5A5},
    {"secondary hover", kSecondaryHover, 0xF8FAFC},
    {"success disc", kSuccessDisc, 0x10B981},
    {"caption border", kCaptionBorder, 0x1E2A4A},
};

}  // namespace vls::winui
