// The reboot window's opening, closing, creation, buttons, menu and window messages.
#include "agent/internal/helpdesk/reboot_window.hpp"

#include "agent/internal/helpdesk/reboot_texts.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

// In 96-DPI units, like the button faces in build; createWindow adds the scale.
constexpr double kClientW = 470, kClientH = 342;
// Without the system menu and minimise box of kClosableWindowStyle, the caption offers no way to
// put the notice aside.
constexpr std::uint32_t kRebootStyle = platform::kWsCaption | platform::kWsClipChildren;
constexpr std::uint32_t kRebootExStyle = platform::kWsExControlParent | platform::kWsExTopmost;

// The cast is not checked at run time: it relies on nothing but a RebootWindow being made live
// under kReboot.
std::shared_ptr<RebootWindow> liveReboot(Desk& desk) {
  if (!desk.hasLive(WindowKind::kReboot)) return nullptr;
  return std::static_pointer_cast<RebootWindow>(desk.live(WindowKind::kReboot));
}

}  // namespace

void showReboot(Desk& desk, int dpi, RebootChoiceFn send, RebootNotice notice) {
  // A notice that arrives while a window is open takes that window over. The window keeps the DPI
  // it was opened at, so the dpi argument has no effect here.
  if (std::shared_ptr<RebootWindow> window = liveReboot(desk)) {
    window->renew(std::move(send), std::move(notice));
    window->bringBack();
    return;
  }
  auto window = std::make_shared<RebootWindow>(desk, dpi, std::move(send), std::move(notice));
  if (PaintedWindow::makeLive(window)) return;
  window->present();
  // The later button is hidden when no postponement is possible, so the focus then goes to the
  // other one.
  desk.ui().SetFocus(canPostpone(window->n) ? window->later.Hwnd : window->now.Hwnd);
}

// An empty id closes whichever notice is shown. Otherwise the ids must match, so withdrawing an
// old notice does not close the one that replaced it.
void closeReboot(Desk& desk, std::string_view id) {
  std::shared_ptr<RebootWindow> window = liveReboot(desk);
  if (!window || (!id.empty() && id != window->n.ID)) return;
  window->close();
}

RebootWindow::RebootWindow(Desk& desk, int dpi_, RebootChoiceFn send, RebootNotice notice)
    : PaintedWindow(desk, WindowKind::kReboot, dpi_), n(std::move(notice)), send_(std::move(send)) {
  // These assignments replace the whole record, window handle included, so they belong before the
  // controls are made; layoutButtons later changes the text alone.
  later = {.Kind = winui::ButtonKind::kSecondary, .Text = "Plus tard…"};
  now = {.Kind = winui::ButtonKind::kPrimary, .Text = "Redémarrer maintenant"};
}

void RebootWindow::renew(RebootChoiceFn send, RebootNotice notice) {
  n = std::move(notice);
  send_ = std::move(send);
  // The new notice has had no answer yet, so layoutButtons enables both buttons again.
  sent = false;
  layoutButtons();
  desk_.kit().Invalidate(hwnd);
  buttons_.InvalidateAll(desk_.kit());
}

base::Error RebootWindow::create() {
  winui::Kit& kit = desk_.kit();
  // The fonts come first because createWindow takes the button font and the controls are made
  // during that call.
  makeFont(fTitle, kit.DisplayFace(), 600, 15);
  makeFont(fText, kit.TextFace(), 400, 10);
  makeFont(fSmall, kit.TextFace(), 400, 9);
  makeFont(fButton, kit.TextFace(), 600, 10);
  makeFont(fBig, kit.MonoFace(), 600, 22);
  if (base::Error err = createWindow({.Title = std::string(kRebootTitle),
                                      .Style = kRebootStyle,
                                      .ExStyle = kRebootExStyle,
                                      .ClientW = kClientW,
                                      .ClientH = kClientH},
                                     fButton, {}, [this] { return build(); })) {
    return err;
  }
  // Needs the button handles that build has filled in.
  layoutButtons();
  (void)desk_.ui().SetTimer(hwnd, kCountdownTimer, 1000);
  return {};
}

// Runs inside createWindow, once the window exists. The buttons span 140 to 250 and 262 to 450,
// which leaves a gap of 12 between them and 20 at the right edge of the 470 wide client area.
base::Error RebootWindow::build() {
  if (base::Error err =
          addButton(later, {.Id = kRebootLaterId, .Face = {140, 290, 110, 40}, .Group = true})) {
    return err;
  }
  return addButton(now, {.Id = kRebootNowId, .Face = {262, 290, 188, 40}});
}

// Brings both buttons in line with n and sent. The new text is only stored here, so renew and
// choose invalidate the buttons afterwards to have it drawn.
void RebootWindow::layoutButtons() {
  platform::UserInterface& ui = desk_.ui();
  ui.ShowWindow(later.Hwnd, canPostpone(n) ? platform::kSwShow : platform::kSwHide);
  ui.EnableWindow(later.Hwnd, !sent);
  ui.EnableWindow(now.Hwnd, !sent);
  now.Text = sent ? "Redémarrage…" : "Redémarrer maintenant";
}

// Worked out afresh from the clock, so late or missed timer ticks do not make the countdown drift.
base::Duration RebootWindow::remaining() const {
  return remainingUntil(n.Deadline, desk_.clock->Now());
}

void RebootWindow::laterMenu() {
  platform::UserInterface& ui = desk_.ui();
  base::Result<platform::Hmenu> menu = ui.CreatePopupMenu();
  if (!menu) return;
  for (int m : n.Postpone) {
    // The command id carries the delay: 15 minutes become kFirstDelayId + 15, and the subtraction
    // after the menu gives 15 back.
    ui.AppendMenu(*menu, platform::kMfString, kFirstDelayId + static_cast<std::uintptr_t>(m),
                  laterItemText(m));
  }
  const platform::WinRect r = ui.GetWindowRect(later.Hwnd);
  // The call returns the chosen id instead of posting a command, and handles other messages until
  // the menu closes. Aligned by its bottom to the button's top, the menu opens upwards.
  const int id = ui.TrackPopupMenu(*menu, platform::kTpmReturnCmd | platform::kTpmBottomAlign,
                                   r.Left, r.Top, hwnd);
  ui.DestroyMenu(*menu);
  // The menu's loop may have seen the window go (the notice withdrawn meanwhile).
  if (hwnd == Hwnd{}) return;
  (void)ui.PostMessage(hwnd, platform::kWmNull, 0, 0);
  // sent is tested again because messages handled while the menu was open may have changed it.
  if (id >= static_cast<int>(kFirstDelayId) && !sent) choose(id - static_cast<int>(kFirstDelayId));
}

// 0 means restart now, and a positive number is a postponement in minutes.
void RebootWindow::choose(int minutes) {
  if (!send_) return;
  // A copy: a postponement destroys the window, and the record with it may go.
  const std::string id = n.ID;
  const bool queued = send_(id, minutes);
  if (minutes > 0) {
    // A postponement that could not be queued leaves the window as it was: the restart has not
    // moved, and the user must not believe it has.
    if (queued) closeReboot(desk_, id);
    return;
  }
  sent = true;
  layoutButtons();
  buttons_.InvalidateAll(desk_.kit());
  desk_.kit().Invalidate(hwnd);
}

platform::LResult RebootWindow::wndProc(Hwnd window, std::uint32_t message, platform::WParam w,
                                        platform::LParam l) {
  platform::UserInterface& ui = desk_.ui();
  switch (message) {
    // The timer goes while the handle is still valid; end waits for WM_NCDESTROY, the last message
    // a window gets.
    case platform::kWmDestroy:
      ui.KillTimer(window, kCountdownTimer);
      return 0;
    // Swallowed, because the default handling would destroy the window and Alt+F4 would dismiss
    // the notice. close is unaffected, as it calls DestroyWindow directly.
    case platform::kWmClose:
      return 0;
    case platform::kWmNcDestroy:
      end();
      return 0;
    case platform::kWmCommand:
      if (platform::LoWord(w) == kRebootNowId) {
        if (!sent) choose(0);
        return 0;
      }
      if (platform::LoWord(w) == kRebootLaterId) {
        // The state is tested here too, so a command that arrives despite a hidden or disabled
        // button does nothing.
        if (canPostpone(n) && !sent) laterMenu();
        return 0;
      }
      return ui.DefWindowProc(window, message, w, l);
    case platform::kWmTimer:
      // Only the area around the countdown is repainted each second, not the whole window.
      if (w == kCountdownTimer) desk_.kit().InvalidateArea(hwnd, scaled(kCountdownCard.Inset(-2)));
      return 0;
    // Returning here keeps the colour messages from answerCommon and its edit and read-only
    // colours.
    case platform::kWmCtlColorEdit:
    case platform::kWmCtlColorStatic:
      return ui.DefWindowProc(window, message, w, l);
    default:
      break;
  }
  return answerCommon(window, message, w, l);
}

}  // namespace vls::helpdesk
