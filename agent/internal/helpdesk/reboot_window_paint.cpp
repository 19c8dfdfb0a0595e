// The reboot window's paint: the header, the title and body, the countdown card with its
// footnote, and the footer band behind the buttons.
#include "agent/internal/helpdesk/desk_header.hpp"
#include "agent/internal/helpdesk/reboot_texts.hpp"
#include "agent/internal/helpdesk/reboot_window.hpp"
#include "agent/internal/winui/device_pixels.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::helpdesk {

using namespace winui;

void RebootWindow::paintShapes(Canvas& c) {
  // Offsets added to this card are in units times s: at s = 1.5 the card is (30, 294, 645, 99) and
  // the badge's centre lies 54 px right of its left edge.
  const Rect card = scaled(kCountdownCard);
  paintHeaderBand(c, s);
  Card(c, card, s);
  InfoBadge(c, card.X + 36 * s, card.Y + 33 * s, 15 * s);
  // The band ends at 278 + 64 = 342 units, the window's height. The rule comes after it because it
  // covers the band's top row, one device pixel at whatever scale.
  c.FillRectFn({0, 278 * s, 470 * s, 64 * s}, solid(White));
  c.FillRectFn({0, 278 * s, 470 * s, 1}, solid(Line));
}

void RebootWindow::paintTexts(platform::Hdc dc) {
  Kit& kit = desk_.kit();
  const Rect card = scaled(kCountdownCard);
  paintBrandLine(kit, dc, fSmall, 300, s);
  kit.Text(dc, fTitle, "Redémarrage de ce PC", Ink, kTextSingleLine, scaled({20, 86, 430, 30}));
  kit.Text(dc, fText, bodyText(n), InkSoft, kTextWordBreak | kTextEndEllipsis,
           scaled({20, 120, 430, 70}));
  const base::Duration left = remaining();
  // Past the deadline, or once "now" was queued, the label changes and an ellipsis replaces the
  // digits.
  const bool counting = left > base::Duration::zero() && !sent;
  kit.Text(dc, fSmall, counting ? "Redémarrage dans" : "Redémarrage en cours", Muted,
           kTextSingleLine, {card.X + 66 * s, card.Y + 10 * s, 200 * s, 18 * s});
  kit.Text(dc, fBig, counting ? countdownText(left) : "…", Ink, kTextSingleLine,
           {card.X + 66 * s, card.Y + 26 * s, 160 * s, 34 * s});
  const std::string note = footnoteText(n, sent);
  // 230 units before the note and 14 after it leave 430 - 244 = 186.
  const double w = card.W - 244 * s;
  // Measured at the width it is drawn in, so the wrapped lines count and the note can be centred
  // on the card.
  const double h = kit.TextSize(fSmall, note, TruncPixel(w)).H;
  kit.Text(dc, fSmall, note, Muted, kTextWordBreak | kTextRight,
           {card.X + 230 * s, card.Y + (card.H - h) / 2, w, h + 2});
}

}  // namespace vls::helpdesk
