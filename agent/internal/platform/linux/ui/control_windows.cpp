/*
 * Gives the built-in controls their notice to the parent, their system font and a solid fill, all
 * through the interfaces passed in.
 */
#include "agent/internal/platform/linux/ui/control_windows.hpp"

namespace vls::platform {

void NotifyParent(ControlServices& s, Hwnd control, std::uint16_t code) {
  const Hwnd parent = s.ui.GetParent(control);
  if (parent == Hwnd{}) return;
  const auto id = static_cast<std::uint16_t>(s.ui.GetDlgCtrlID(control));
  s.ui.SendMessage(parent, kWmCommand, MakeWParam(id, code), AsLParam(control));
}

Hfont NewSystemFont(ControlServices& s, bool bold) {
  std::uint32_t dpi = s.ui.GetDpiForSystem();
  if (dpi == 0) dpi = 96;
  FontRequest f;
  // Rounds 9 points to whole pixels: 96 dpi gives 900 / 72 = 12, 120 dpi gives 1116 / 72 = 15.
  // Negative asks for character height, not line height.
  f.Height = -static_cast<std::int32_t>((9 * dpi + 36) / 72);
  f.Weight = bold ? 700 : 400;
  f.Face = "sans-serif";
  return s.gdi.CreateFont(f);
}

void FillSolid(Gdi& gdi, Hdc dc, const WinRect& r, std::uint32_t colorref) {
  const Hbrush brush = gdi.CreateSolidBrush(colorref);
  if (brush == Hbrush{}) return;
  gdi.FillRect(dc, r, brush);
  gdi.DeleteBrush(brush);
}

}  // namespace vls::platform
