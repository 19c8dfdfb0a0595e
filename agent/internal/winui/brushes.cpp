// The Kit's brush cache and the edit controls' colours.
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {

platform::Hbrush Kit::Brush(Color colour) {
  const std::uint32_t key = std::uint32_t{colour.R} << 24 | std::uint32_t{colour.G} << 16 |
                            std::uint32_t{colour.B} << 8 | colour.A;
  std::lock_guard<std::mutex> lock(brushes_mu_);
  if (auto it = brushes_.find(key); it != brushes_.end()) return it->second;
  const platform::Hbrush brush = gdi_.CreateSolidBrush(colour.COLORREF());
  // A brush the system refused is asked for again next time rather than kept as none.
  if (brush != platform::Hbrush{}) brushes_[key] = brush;
  return brush;
}

platform::Hbrush Kit::EditColors(platform::Hdc dc, Color background, Color foreground) {
  gdi_.SetTextColor(dc, foreground.COLORREF());
  gdi_.SetBkColor(dc, background.COLORREF());
  return Brush(background);
}

}  // namespace vls::winui
