// The help form's paint: the header and its device pill, the tab strip, the card with the
// fields or the confirmation page, the alert and the footer.
#include "agent/internal/helpdesk/desk_header.hpp"
#include "agent/internal/helpdesk/help_form.hpp"
#include "agent/internal/winui/device_pixels.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::helpdesk {
namespace {

using namespace winui;

// Top of the card in 96-DPI units. The card ends at 184 + 340 = 524, ten units above the alert
// band at 534; the badge and the reference box are placed from this value, while paintTexts uses
// absolute positions that must move with it.
constexpr double kCardY = 184;
constexpr Color kReferenceBox = Hex(0xF8FAFC);

}  // namespace

// Shapes are laid down back to front, so the card must come before whatever lies on it. The pill
// is measured with the same arguments as in paintTexts; if the two calls differ, its text no
// longer sits in its shape.
void HelpForm::paintShapes(Canvas& c) {
  const double W = 560 * s;
  const DevicePill pill = devicePill(desk_.kit(), fSmall, info, W, s);
  paintHeaderBand(c, s);
  paintTabBar(c, kHelpTab, unread(), W, s, tabs());
  paintPillShapes(c, pill, info.Connected, s);
  Card(c, scaled({16, kCardY, 528, 340}), s);
  if (finished) {
    if (doneOK) {
      SuccessBadge(c, W / 2, (kCardY + 56) * s, 24 * s);
    } else {
      InfoBadge(c, W / 2, (kCardY + 56) * s, 24 * s);
    }
    if (!doneRef.empty()) {
      // At 96 DPI this is x 160, y 318, 240 by 56, so it ends at 374 and encloses the caption
      // (from 324) and the reference (340 to 370) of paintTexts.
      const Rect box{W / 2 - 120 * s, (kCardY + 134) * s, 240 * s, 56 * s};
      c.FillRoundRect(kReferenceBox, box, 10 * s);
      c.StrokeRoundRect(Line, box, 10 * s, 1);
    }
  } else {
    for (const Field& f : fields) {
      // The null test matters before the edits exist: an empty `focused` would equal an empty
      // `f.edit` and every frame would look focused. The pending flag covers the same period as
      // the disabled edits.
      winui::Field(c, focused != platform::Hwnd{} && focused == f.edit, f.invalid,
                   !pendingID.empty(), scaled(f.frame), s);
    }
    if (!statusText.empty()) Alert(c, statusKind, scaled({16, 534, 528, 42}), s);
  }
  // The band ends at 586 + 60 = 646, the bottom of the form. Its upper line is one device pixel
  // thick at every scale.
  c.FillRectFn({0, 586 * s, W, 60 * s}, solid(White));
  c.FillRectFn({0, 586 * s, W, 1}, solid(Line));
}

void HelpForm::paintTexts(platform::Hdc dc) {
  Kit& kit = desk_.kit();
  const TextFormat line = kTextSingleLine;
  const DevicePill pill = devicePill(kit, fSmall, info, 560 * s, s);
  paintBrandLine(kit, dc, fSmall, 260, s);
  paintPillText(kit, dc, fSmall, pill, s);
  paintTabText(kit, dc, fButton, fSmall, kHelpTab, unread(), s, tabs());
  kit.Text(dc, fTitle, "Demander de l'aide", Ink, line, scaled({24, 128, 512, 30}));
  kit.Text(dc, fSmall, "Votre demande part directement chez ORVANE, avec le nom de ce poste.",
           Muted, line | kTextEndEllipsis, scaled({24, 158, 512, 18}));
  if (finished) {
    kit.Text(dc, fBig, doneTitle, Ink, line | kTextCenter, scaled({16, 276, 528, 32}));
    if (!doneRef.empty()) {
      kit.Text(dc, fSmall, "Référence de votre demande", Muted, line | kTextCenter,
               scaled({160, 324, 240, 16}));
      kit.Text(dc, fMono, doneRef, Ink, line | kTextCenter, scaled({160, 340, 240, 30}));
    }
    // Without a reference the text moves up to 318, where the box would start. With one it starts
    // at 390, 16 units below the box. It ends at 512 either way, so its height is 194 or 122.
    const double R = doneRef.empty() ? 318 : 390;
    kit.Text(dc, fText, doneText, InkSoft, kTextWordBreak | kTextCenter,
             scaled({56, R, 448, 512 - R}));
    std::string footer = "Urgent ? Appelez le 01 99 00 41 27";
    if (!doneRef.empty()) footer += " avec cette référence";
    kit.Text(dc, fSmall, footer, Muted, line | kTextVCenter, scaled({24, 586, 300, 60}));
    return;
  }
  for (const Field& f : fields) {
    kit.Text(dc, fLabel, f.label, InkSoft, line,
             scaled({f.frame.X, f.frame.Y - 21, f.frame.W, 18}));
  }
  // The hint follows the description label on the same line, so its start depends on the measured
  // label width. These values are already in device pixels and must not go through scaled() again.
  const double label_end = 32 * s + kit.TextSize(fLabel, fields[4].label, 0).W;
  const double hint_x = label_end + 6 * s;
  kit.Text(dc, fSmall, "— par exemple : « Outlook ne s'ouvre plus depuis ce matin »", Muted,
           line | kTextEndEllipsis, {hint_x, 401 * s, (32 + 496) * s - hint_x, 18 * s});
  kit.Text(dc, fSmall, "au moins l'un des deux", Muted, line | kTextRight,
           scaled({288, 263, 240, 18}));
  kit.Text(dc, fLabel, "Est-ce que ça vous empêche de travailler ?", InkSoft, line,
           scaled({32, 329, 496, 18}));
  if (!statusText.empty()) {
    const Color colour = statusKind == AlertKind::kError     ? Danger
                         : statusKind == AlertKind::kSuccess ? Success
                                                             : AccentDark;
    const double x = (16 + 36) * s, w = (528 - 48) * s;
    // The height is measured at the width used for drawing, because the text may wrap. At 96 DPI a
    // text 18 high starts at 534 + (42 - 18) / 2 = 546; one of 42 or more starts at the top of the
    // alert, which keeps its first line in view.
    const double h = kit.TextSize(fLabel, statusText, TruncPixel(w)).H;
    const Rect r =
        h < 42 * s ? Rect{x, 534 * s + (42 * s - h) / 2, w, h + 2} : Rect{x, 534 * s, w, 42 * s};
    kit.Text(dc, fLabel, statusText, colour, kTextWordBreak, r);
  }
  kit.Text(dc, fSmall, "Urgent ? 01 99 00 41 27", Muted, line | kTextVCenter,
           scaled({24, 586, 200, 60}));
}

}  // namespace vls::helpdesk
