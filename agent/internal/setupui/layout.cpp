#include "agent/internal/setupui/wizard.hpp"

namespace vls::setupui {

pageLayout wizard::layout() {
  if (!formShown) return {{16, 88, 528, 300}, std::nullopt, {16, 400, 528, 44}};
  // The notice's height in units, so that a longer notice (other fonts, another scale) pushes
  // the alert down instead of running under it.
  const int wrap = static_cast<int>(512 * s);
  const double n = kit.TextSize(fSmall, notice, wrap).H / s + 2;
  if (!fCompany.visible)
    return {{16, 120, 528, 100}, winui::Rect{24, 232, 512, n}, {16, 244 + n, 528, 44}};
  return {{16, 120, 528, 174}, winui::Rect{24, 306, 512, n}, {16, 318 + n, 528, 44}};
}

}  // namespace vls::setupui
