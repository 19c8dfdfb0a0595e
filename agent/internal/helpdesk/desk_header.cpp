/*
 * Paints the header in layers, from the band up to the pill's text. devicePill measures the text
 * once, and both pill painters use the resulting box and width, so shape and text line up. The
 * shapes must be painted before the text, or they would cover it.
 */
#include "agent/internal/helpdesk/desk_header.hpp"

#include "agent/internal/helpdesk/help_form_texts.hpp"
#include "agent/internal/winui/device_pixels.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::helpdesk {
namespace {

constexpr winui::Color kConnectedDot = winui::Hex(0x22C55E);
constexpr winui::Color kOfflineDot = winui::Hex(0x94A3B8);

}  // namespace

void paintHeaderBand(winui::Canvas& c, double s) {
  winui::PaintHeader(c, winui::TruncPixel(72 * s), s);
}

void paintBrandLine(winui::Kit& kit, platform::Hdc dc, const winui::Font& font, double width,
                    double s) {
  kit.Text(dc, font, "Assistance informatique ORVANE", winui::HeaderText, winui::kTextSingleLine,
           {24 * s, 44 * s, width * s, 18 * s});
}

DevicePill devicePill(winui::Kit& kit, const winui::Font& font, const Info& info, double window_w,
                      double s) {
  DevicePill pill{.Text = pillText(info.Device, info.Organization)};
  const double t = kit.TextSize(font, pill.Text, 0).W;
  pill.TextW = t;
  // The 34 units around the text are 25 before it, for the dot, and 9 after. At scale 1, in a
  // window 820 wide with a text of 200, the box runs from 562 to 796.
  pill.Box = {window_w - 24 * s - t - 34 * s, 22 * s, t + 34 * s, 28 * s};
  return pill;
}

void paintPillShapes(winui::Canvas& c, const DevicePill& pill, bool connected, double s) {
  const winui::Rect& box = pill.Box;
  winui::Pill(c, box);
  c.FillCircle(connected ? kConnectedDot : kOfflineDot, box.X + 15 * s, box.Y + box.H / 2, 4 * s);
}

void paintPillText(winui::Kit& kit, platform::Hdc dc, const winui::Font& font,
                   const DevicePill& pill, double s) {
  kit.Text(dc, font, pill.Text, winui::White, winui::kTextSingleLine | winui::kTextVCenter,
           {pill.Box.X + 25 * s, 22 * s, pill.TextW + 4 * s, 28 * s});
}

}  // namespace vls::helpdesk
