// Invalidation, placement and cursor helpers of the Kit.
#include <cmath>

#include "agent/internal/winui/device_pixels.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {

void Kit::Invalidate(platform::Hwnd hwnd) { ui_.InvalidateRect(hwnd, nullptr, false); }

// Growing by a pixel makes up for the truncation: a right edge at 31.3 becomes 32, which takes in
// the partly covered pixel 31, and a left edge at -0.5 becomes -1.
void Kit::InvalidateArea(platform::Hwnd hwnd, const Rect& r) {
  const platform::WinRect area{TruncPixel(std::trunc(r.X) - 1), TruncPixel(std::trunc(r.Y) - 1),
                               TruncPixel(std::trunc(r.X + r.W) + 1),
                               TruncPixel(std::trunc(r.Y + r.H) + 1)};
  ui_.InvalidateRect(hwnd, &area, false);
}

void Kit::Move(platform::Hwnd hwnd, const Rect& r) {
  ui_.MoveWindow(hwnd, RoundPixel(r.X), RoundPixel(r.Y), RoundPixel(r.W), RoundPixel(r.H), true);
}

void Kit::PlaceEdit(platform::Hwnd edit, const Font& font, bool multiline, const Rect& r,
                    double s) {
  if (multiline) {
    // Leaves 4s free at the right and 6s at the bottom.
    Move(edit, Rect{r.X + 10 * s, r.Y + 8 * s, r.W - 14 * s, r.H - 14 * s});
    return;
  }
  const double line = font.Height + 2;
  // With an odd remainder the spare pixel goes below the line: (52 - 19) / 2 = 16.5 becomes 16.
  Move(edit, Rect{r.X + 12 * s, r.Y + std::floor((r.H - line) / 2), r.W - 24 * s, line});
}

bool Kit::Enabled(platform::Hwnd hwnd) { return ui_.IsWindowEnabled(hwnd); }

void Kit::HandCursor() { ui_.SetCursor(ui_.LoadCursor(platform::kIdcHand)); }

}  // namespace vls::winui
