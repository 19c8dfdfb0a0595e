// The header of the help-desk windows: the band across the top of the window, 72 units high,
// the brand line on it and, on the two windows with tabs, the pill with this PC's name at its
// right. Sizes are 96-DPI units times the window's scale s; called from the window's paint.
#pragma once

#include <string>

#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/font.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::helpdesk {

// The band (winui::PaintHeader), under everything else the header holds.
void paintHeaderBand(winui::Canvas& c, double s);

// The brand line at (24, 44), `width` units wide: narrower where the pill needs the room.
void paintBrandLine(winui::Kit& kit, platform::Hdc dc, const winui::Font& font, double width,
                    double s);

// The pill of the header's device line.
struct DevicePill {
  std::string Text;  // pillText of the device and its organisation
  double TextW = 0;  // its width in the pill's font, in device pixels
  winui::Rect Box;   // device pixels: 24 units from the window's right edge, 22 from its top
};

// The pill of a window `window_w` device pixels wide, its text measured in `font`.
DevicePill devicePill(winui::Kit& kit, const winui::Font& font, const Info& info, double window_w,
                      double s);

// The pill and its dot: green while the service is connected, grey when not.
void paintPillShapes(winui::Canvas& c, const DevicePill& pill, bool connected, double s);

// The pill's text, after the dot, in `font`.
void paintPillText(winui::Kit& kit, platform::Hdc dc, const winui::Font& font,
                   const DevicePill& pill, double s);

}  // namespace vls::helpdesk
