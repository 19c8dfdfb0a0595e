// The assistance window's paint: the header, the code field or the state's badge, the alert,
// the texts and the footer.
#include "agent/internal/helpdesk/assist_window.hpp"
#include "agent/internal/helpdesk/desk_header.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::helpdesk {
namespace {

using namespace winui;

// Shared by both passes: the box is drawn with the shapes and its message with the texts.
constexpr Rect kAlert{20, 226, 430, 50};

}  // namespace

// Each pass takes its own snapshot. If a task changes the state between the two, the refresh it
// posts invalidates the window and both are painted again.
void AssistWindow::paintShapes(Canvas& c) {
  const Shared now = shared();
  const double W = 470 * s;
  paintHeaderBand(c, s);
  if (!now.Joined) {
    Field(c, focused, !now.ErrText.empty(), false, scaled({115, 160, 240, 52}), s);
    if (!now.ErrText.empty()) Alert(c, AlertKind::kError, scaled(kAlert), s);
  } else if (assistView(now.State, now.Text, now.Technician).Success) {
    SuccessBadge(c, W / 2, 150 * s, 22 * s);
  } else {
    InfoBadge(c, W / 2, 150 * s, 22 * s);
  }
  // The footer runs from 296 to 360, the bottom of the client area. Its top line is drawn after
  // the white band, which would cover it, and stays one pixel thick at any scale.
  c.FillRectFn({0, 296 * s, W, 64 * s}, solid(White));
  c.FillRectFn({0, 296 * s, W, 1}, solid(Line));
}

void AssistWindow::paintTexts(platform::Hdc dc) {
  const Shared now = shared();
  Kit& kit = desk_.kit();
  const TextFormat line = kTextSingleLine;
  paintBrandLine(kit, dc, fSmall, 300, s);
  if (now.Joined) {
    const AssistView view = assistView(now.State, now.Text, now.Technician);
    kit.Text(dc, fTitle, view.Title, Ink, line | kTextCenter, scaled({20, 188, 430, 30}));
    kit.Text(dc, fText, view.Text, InkSoft, kTextCenter | kTextWordBreak,
             scaled({30, 222, 410, 66}));
  } else {
    kit.Text(dc, fTitle, "Assistance à distance", Ink, line, scaled({20, 86, 430, 30}));
    kit.Text(dc, fText,
             "Saisissez le code à 6 chiffres que votre technicien vous donne par téléphone.",
             InkSoft, kTextWordBreak, scaled({20, 118, 430, 36}));
    if (!now.ErrText.empty()) {
      // The message starts at 56 and is 382 wide, so it ends at 438, 12 units inside the box's
      // right edge at 450.
      kit.Text(dc, fLabel, now.ErrText, Danger, kTextWordBreak,
               scaled({kAlert.X + 36, kAlert.Y + 6, kAlert.W - 48, kAlert.H - 12}));
    } else {
      // This hint lies where the alert would be, so it is drawn only without an error.
      kit.Text(dc, fSmall,
               "Rien n'est installé sur votre ordinateur. Fermer cette fenêtre arrête tout.", Muted,
               kTextCenter | kTextWordBreak, scaled({20, 236, 430, 36}));
    }
  }
  kit.Text(dc, fSmall, "Urgent ? 01 99 00 41 27", Muted, line | kTextVCenter,
           scaled({20, 296, 136, 64}));
}

}  // namespace vls::helpdesk
