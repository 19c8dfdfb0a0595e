// Text drawing and measuring of the Kit, with GDI's DrawText.
#include "agent/internal/winui/device_pixels.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {
namespace {

// A text has no UTF-16 form past a NUL for the system: it is taken up to it.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

void Kit::Text(platform::Hdc dc, const Font& font, std::string_view text, Color colour,
               TextFormat format, const Rect& r) {
  text = UpToNul(text);
  if (text.empty()) return;
  gdi_.SelectFont(dc, font.H);
  gdi_.SetTextColor(dc, colour.COLORREF());
  platform::WinRect rect = TruncRect(r);
  gdi_.DrawText(dc, text, rect, format | platform::kDtNoPrefix);
}

TextExtent Kit::TextSize(const Font& font, std::string_view text, int max_width) {
  text = UpToNul(text);
  if (text.empty()) return {};
  const platform::Hdc screen = ui_.GetDC(platform::Hwnd{});
  const platform::Hfont previous = gdi_.SelectFont(screen, font.H);
  platform::WinRect rect{0, 0, max_width, 0};
  const std::uint32_t wrap = max_width <= 0 ? platform::kDtSingleLine : platform::kDtWordBreak;
  gdi_.DrawText(screen, text, rect, platform::kDtCalcRect | platform::kDtNoPrefix | wrap);
  gdi_.SelectFont(screen, previous);
  ui_.ReleaseDC(platform::Hwnd{}, screen);
  return TextExtent{.W = rect.Right - rect.Left, .H = rect.Bottom - rect.Top};
}

std::function<void()> Kit::Clip(platform::Hdc dc, const Rect& r) {
  const int saved = gdi_.SaveDC(dc);
  const platform::WinRect rect = TruncRect(r);
  gdi_.IntersectClipRect(dc, rect.Left, rect.Top, rect.Right, rect.Bottom);
  return [this, dc, saved] { (void)gdi_.RestoreDC(dc, saved); };
}

}  // namespace vls::winui
