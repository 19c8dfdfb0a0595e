/*
 * Runs the dialog from one uiState: showConsent stores the window in st.consent and starts a
 * timer, countdownTick lowers st.remaining, and paintConsent redraws the number and the bar from
 * it. st.remaining must already hold the timeout in whole seconds, since nothing here sets it. A
 * failed creation and an expired countdown both record a decision and then post the quit message
 * that ends the thread's message loop. Clicks come back to the window procedure through the
 * control ids given to the buttons.
 */
#include "agent/internal/session/ui/consent_dialog.hpp"

#include <algorithm>
#include <chrono>

#include "agent/internal/session/ui/session_ui_texts.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::session {
namespace {

using platform::Hwnd;

// The visible faces of the buttons at 96 DPI: x, width (y 252, height 40).
struct FaceX {
  double x0;
  double w0;
};
constexpr FaceX kRefuseFace{230, 106};
constexpr FaceX kAllowFace{346, 114};

// An owner-drawn child button at its face grown by 3 units on each side; a button that cannot
// be made is left out (the countdown still ends the dialog).
void addButton(uiState& st, Hwnd dialog, winui::Button& b, std::uintptr_t id, FaceX face) {
  platform::WindowCreation c;
  c.ClassName = "BUTTON";
  c.Title = b.Text;
  c.Style =
      platform::kWsChild | platform::kWsVisible | platform::kWsTabStop | platform::kBsOwnerDraw;
  // The refuse face at x 230, width 106, gives a control at x 227, width 112; vertically, 252 and
  // 40 become 249 and 46.
  c.X = Px(face.x0 - 3, st.s);
  c.Y = Px(249, st.s);
  c.Width = Px(face.w0 + 6, st.s);
  c.Height = Px(46, st.s);
  c.Parent = dialog;
  // For a child window this field is the control id, which WM_COMMAND carries back when the button
  // is clicked.
  c.MenuOrId = id;
  c.Instance = st.inst;
  base::Result<Hwnd> made = st.ui.CreateWindowEx(c);
  if (!made) return;
  b.Hwnd = *made;
  st.buttons.Add(b);
}

}  // namespace

double countdownFraction(int remaining, base::Duration timeout) {
  double total = std::chrono::duration<double>(timeout).count();
  // Keeps the division below away from zero and from a negative total.
  if (total <= 0) total = 1;
  // The timeout keeps its fraction while remaining is whole seconds: 2 left of 2.5 s gives 0.8.
  // With a timeout of 0, 5 left gives 5 / 1, clamped to 1.
  return std::clamp(remaining / total, 0.0, 1.0);
}

void showConsent(uiState& st) {
  const int screen_w = st.ui.GetSystemMetrics(platform::kSmCxScreen);
  const int screen_h = st.ui.GetSystemMetrics(platform::kSmCyScreen);
  const int w = Px(480, st.s), h = Px(304, st.s);
  platform::WindowCreation c;
  c.ExStyle = platform::kWsExTopmost;
  c.ClassName = kConsentClass;
  c.Title = kWindowTitle;
  c.Style =
      platform::kWsPopup | platform::kWsVisible | platform::kWsClipChildren | platform::kWsBorder;
  c.X = (screen_w - w) / 2;
  // On a 1920 x 1080 screen at scale 1 the dialog lands at x 720, y 258.
  c.Y = (screen_h - h) / 3;
  c.Width = w;
  c.Height = h;
  c.Instance = st.inst;
  base::Result<Hwnd> made = st.ui.CreateWindowEx(c);
  if (!made) {
    st.decide(Decision::kFailed);
    // The caller enters its message loop even after this failure; the quit message waits in the
    // queue and ends that loop at once.
    st.ui.PostQuitMessage(0);
    return;
  }
  // The window procedure compares handles with this field, so countdown ticks count only for this
  // window.
  st.consent = *made;
  st.kit.RoundCorners(st.consent);

  // The captions must be set before addButton, which takes the window title from Text.
  st.refuse.Kind = winui::ButtonKind::kSecondary;
  st.refuse.Text = "Refuser";
  st.allow.Kind = winui::ButtonKind::kPrimary;
  st.allow.Text = "Autoriser";
  addButton(st, st.consent, st.refuse, kIdRefuse, kRefuseFace);
  addButton(st, st.consent, st.allow, kIdAllow, kAllowFace);

  (void)st.ui.SetTimer(st.consent, kCountdownTimer, kCountdownTimerMs);
  st.ui.ShowWindow(st.consent, platform::kSwShow);
  st.ui.UpdateWindow(st.consent);
  st.ui.SetForegroundWindow(st.consent);
  // Puts the dialog in front of the other topmost windows; the zeros are ignored because of the
  // no-size and no-move flags.
  st.ui.SetWindowPos(st.consent, kTopmost, 0, 0, 0, 0,
                     platform::kSwpNoSize | platform::kSwpNoMove | platform::kSwpNoActivate);
}

void paintConsent(uiState& st, Hwnd hwnd) {
  const double s = st.s;
  const double W = 480 * s;
  const double fraction = countdownFraction(st.remaining, st.req.consentTimeout);
  const bool amber = st.remaining <= 10;
  auto canvas = [&](winui::Canvas& c) {
    winui::PaintHeader(c, Px(72, s), s);
    c.FillCircle(winui::Accent, 44 * s, 112 * s, 22 * s);
    c.FillCircle(winui::WithAlpha(winui::Indigo, 90), 44 * s, 112 * s, 22 * s);
    // The full track is 440 units wide, and the bar is drawn over it from the same left edge: 15 s
    // left of 60 gives 110 units.
    c.FillRoundRect(winui::Line, {20 * s, 196 * s, 440 * s, 6 * s}, 3 * s);
    const double bar = 440 * fraction * s;
    if (bar > 0) {
      c.FillRoundRect(amber ? winui::DotAmber : winui::Accent, {20 * s, 196 * s, bar, 6 * s},
                      3 * s);
    }
    // The separator's height is one pixel at any scale; only its position is scaled.
    c.FillRectFn({0, 240 * s, W, 1}, winui::solid(winui::Line));
  };
  auto text = [&](platform::Hdc dc) {
    using namespace winui;
    const TextFormat line = kTextSingleLine;
    st.kit.Text(dc, st.wSmall, "Demande de prise en main à distance", HeaderText, line,
                {24 * s, 44 * s, W - 48 * s, 18 * s});
    // This square encloses the disc drawn above: centre 44, 112 and radius 22 give 22 to 66 across
    // and 90 to 134 down.
    st.kit.Text(dc, st.wName, DialogInitial(st.req.technicianName), White,
                line | kTextVCenter | kTextCenter, {22 * s, 90 * s, 44 * s, 44 * s});
    st.kit.Text(dc, st.wName, DialogName(st.req.technicianName), Ink, line | kTextEndEllipsis,
                {78 * s, 92 * s, W - 98 * s, 24 * s});
    st.kit.Text(dc, st.wSmall, "Technicien ORVANE", Muted, line,
                {78 * s, 116 * s, W - 98 * s, 18 * s});
    // The question may wrap; its box ends at 190, just above the bar at 196.
    st.kit.Text(dc, st.wBody, DialogQuestion(st.req.control), InkSoft, kTextWordBreak,
                {20 * s, 144 * s, W - 40 * s, 46 * s});
    st.kit.Text(dc, st.wSmall, CountdownText(st.remaining), Muted, line,
                {20 * s, 206 * s, W - 40 * s, 18 * s});
  };
  st.kit.Paint(hwnd, winui::White, canvas, text);
}

void countdownTick(uiState& st) {
  --st.remaining;
  // Testing after the decrement means a countdown that starts at 1, or at 0, ends on its first
  // tick.
  if (st.remaining <= 0) {
    st.decide(Decision::kTimedOut);
    st.ui.KillTimer(st.consent, kCountdownTimer);
    (void)st.ui.DestroyWindow(st.consent);
    // Cleared so that later commands and the final cleanup do not use a destroyed window.
    st.consent = {};
    st.ui.PostQuitMessage(0);
    return;
  }
  // The timer is armed anew on each tick, so the next interval is counted from here.
  st.ui.KillTimer(st.consent, kCountdownTimer);
  (void)st.ui.SetTimer(st.consent, kCountdownTimer, kCountdownTimerMs);
  st.ui.InvalidateRect(st.consent, nullptr, false);
}

}  // namespace vls::session
