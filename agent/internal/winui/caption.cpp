// The title bar and corners that the desktop window manager draws. Systems without
// DwmSetWindowAttribute keep their own; the results are ignored since older systems ignore the
// attributes they do not know.
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {

void Kit::StyleCaption(platform::Hwnd hwnd) {
  if (!ui_.IsAvailable(platform::OptionalFunction::kDwmSetWindowAttribute)) return;
  (void)ui_.DwmSetWindowAttribute(hwnd, platform::kDwmwaUseImmersiveDarkMode, 1);
  (void)ui_.DwmSetWindowAttribute(hwnd, platform::kDwmwaCaptionColor, HeaderTop.COLORREF());
  (void)ui_.DwmSetWindowAttribute(hwnd, platform::kDwmwaTextColor, White.COLORREF());
  (void)ui_.DwmSetWindowAttribute(hwnd, platform::kDwmwaBorderColor, kCaptionBorder.COLORREF());
}

void Kit::RoundCorners(platform::Hwnd hwnd) {
  if (!ui_.IsAvailable(platform::OptionalFunction::kDwmSetWindowAttribute)) return;
  (void)ui_.DwmSetWindowAttribute(hwnd, platform::kDwmwaWindowCornerPreference,
                                  platform::kDwmwcpRound);
}

}  // namespace vls::winui
