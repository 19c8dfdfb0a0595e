/*
 * Runs a modal message box from measuring its text to returning its answer. Show builds a session
 * on its own stack, creates the window and its buttons, and pumps messages until the session holds
 * an answer. Proc reaches that session through sessions_, paints from it and records answers in
 * it, but closes nothing itself: the loop in Show sees the answer and tears the box down. The
 * session is reachable from the registration after the window's creation until Forget; outside
 * that span messages get default handling.
 */
#include "agent/internal/platform/linux/ui/message_box.hpp"

#include <algorithm>

#include "agent/internal/platform/linux/ui/box_icon.hpp"
#include "agent/internal/platform/linux/ui/button_control.hpp"

namespace vls::platform {
namespace {

// Colours pass through Rgb on their way to GDI calls, while BoxIconPixels takes kBoxBack as it
// stands.
constexpr std::uint32_t kBoxBack = 0xFFFFFF;
constexpr std::uint32_t kBandBack = 0xF0F0F0;
constexpr std::uint32_t kText = 0x000000;
constexpr std::uint32_t kButtonFace = 0xE1E1E1;
constexpr std::uint32_t kButtonPressed = 0xCCE4F7;
constexpr std::uint32_t kButtonBorder = 0xADADAD;
constexpr std::uint32_t kButtonFocus = 0x0078D7;

// A frame `width` pixels thick inside r.
void Frame(Gdi& gdi, Hdc dc, const WinRect& r, std::int32_t width, std::uint32_t colorref) {
  // The strips overlap at the corners, which doesn't show because they share one colour.
  FillSolid(gdi, dc, {r.Left, r.Top, r.Right, r.Top + width}, colorref);
  FillSolid(gdi, dc, {r.Left, r.Bottom - width, r.Right, r.Bottom}, colorref);
  FillSolid(gdi, dc, {r.Left, r.Top, r.Left + width, r.Bottom}, colorref);
  FillSolid(gdi, dc, {r.Right - width, r.Top, r.Right, r.Bottom}, colorref);
}

}  // namespace

// Runs before the window exists, since the window's size comes from the layout. The session's text
// and font must be set by then.
MessageBoxLayout MessageBoxes::Measure(Session& session, std::uint32_t flags) {
  const Hdc dc = s_.gdi.CreateCompatibleDC(Hdc{});  // measuring needs no window
  if (dc != Hdc{}) s_.gdi.SelectFont(dc, session.font);
  const auto measure = [&](std::int32_t max_width) {
    WinRect r{0, 0, max_width, 0};
    if (dc != Hdc{}) {
      // kDtCalcRect makes DrawText fit r to the text instead of drawing. The word break and prefix
      // flags match those in Paint, so the lines wrap there as measured here.
      s_.gdi.DrawText(dc, session.text, r, kDtWordBreak | kDtNoPrefix | kDtCalcRect);
    }
    // Without a device context r is untouched, and the text counts as max_width wide and 0 high.
    return WinPoint{r.Width(), r.Height()};
  };
  const std::uint32_t dpi = s_.ui.GetDpiForSystem();
  // A DPI of 0 is taken as 96, as scaling by 0 would reduce the lengths to nothing.
  MessageBoxLayout layout = LayoutMessageBox(flags, measure, dpi == 0 ? 96 : static_cast<int>(dpi));
  if (dc != Hdc{}) s_.gdi.DeleteDC(dc);
  return layout;
}

WinPoint MessageBoxes::Centre(Hwnd owner, WinRect outer) {
  WinRect over{0, 0, s_.ui.GetSystemMetrics(kSmCxScreen), s_.ui.GetSystemMetrics(kSmCyScreen)};
  // A hidden owner is ignored and the box is centred on the screen.
  if (owner != Hwnd{} && s_.ui.IsWindowVisible(owner)) over = s_.ui.GetWindowRect(owner);
  // A box larger than its owner sticks out evenly: 500 wide over an owner from 100 to 400, it
  // starts at 100 + (300 - 500) / 2 = 0.
  return {over.Left + (over.Width() - outer.Width()) / 2,
          over.Top + (over.Height() - outer.Height()) / 2};
}

int MessageBoxes::Show(Hwnd owner, std::string_view text, std::string_view title,
                       std::uint32_t flags) {
  Session session;
  session.text = std::string(text);
  session.font = NewSystemFont(s_, false);
  session.layout = Measure(session, flags);
  const MessageBoxLayout& layout = session.layout;

  // The system menu brings the close box, so it is left out when Escape has no answer.
  const std::uint32_t style = kWsPopup | kWsCaption | (layout.escape_answer ? kWsSysMenu : 0);
  // The layout gives the client area; the window is created with the outer size, caption and frame
  // included.
  const WinRect outer = s_.ui.AdjustWindowRectEx({0, 0, layout.width, layout.height}, style, 0);
  const WinPoint at = Centre(owner, outer);
  const base::Result<Hwnd> window = s_.ui.CreateWindowEx({
      .ClassName = kClassName,
      .Title = std::string(title),
      .Style = style,
      .X = at.X,
      .Y = at.Y,
      .Width = outer.Width(),
      .Height = outer.Height(),
  });
  // No session is registered and no owner disabled yet, so the font is all there is to release.
  // The 0 is none of the button answers.
  if (!window) {
    s_.gdi.DeleteFont(session.font);
    return 0;
  }
  const Hwnd hwnd = *window;
  // Messages sent while CreateWindowEx ran came before this and went to DefWindowProc. The pointer
  // is to a local, so it must be forgotten before Show returns.
  sessions_.Of(hwnd)->session = &session;
  for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
    const BoxButton& b = layout.buttons[i];
    const base::Result<Hwnd> button = s_.ui.CreateWindowEx({
        .ClassName = ButtonControl::kClassName,
        .Title = b.label,
        .Style = kWsChild | kWsVisible | kWsTabStop | kBsOwnerDraw | (i == 0 ? kWsGroup : 0),
        .X = b.rect.Left,
        .Y = b.rect.Top,
        .Width = b.rect.Width(),
        .Height = b.rect.Height(),
        .Parent = hwnd,
        .MenuOrId = static_cast<std::uintptr_t>(b.answer),
    });
    if (button) session.buttons.push_back(*button);
  }

  // An owner that was already disabled is left so, and is not enabled at the end either.
  const bool disable_owner = owner != Hwnd{} && s_.ui.IsWindowEnabled(owner);
  if (disable_owner) s_.ui.EnableWindow(owner, false);
  s_.ui.ShowWindow(hwnd, kSwShow);
  s_.ui.SetForegroundWindow(hwnd);
  if (!session.buttons.empty()) s_.ui.SetFocus(session.buttons.front());
  while (!session.answer) {
    Msg msg;
    // The empty window filter takes messages for the whole thread, which keeps its other windows
    // alive.
    const int got = s_.ui.GetMessage(msg, Hwnd{});
    if (got <= 0) {
      // 0 means WM_QUIT, which this loop has used up and must post again with its exit code. A
      // negative result is a failure and ends the box without a quit.
      if (got == 0) s_.ui.PostQuitMessage(static_cast<int>(msg.WParam));
      session.answer = layout.escape_answer.value_or(kIdNo);
      break;
    }
    // Dialog keys are taken first; a message handled here must not be dispatched a second time.
    if (!dialogs_.IsDialogMessage(hwnd, msg)) {
      s_.ui.TranslateMessage(msg);
      s_.ui.DispatchMessage(msg);
    }
  }
  // The owner comes back before the box goes, so that it gets the activation back.
  if (disable_owner) s_.ui.EnableWindow(owner, true);
  if (owner != Hwnd{} && s_.ui.IsWindowVisible(owner)) s_.ui.SetForegroundWindow(owner);
  // Forgetting first sends the messages of the destruction to DefWindowProc instead of a session
  // that is ending.
  sessions_.Forget(hwnd);
  (void)s_.ui.DestroyWindow(hwnd);
  s_.gdi.DeleteFont(session.font);
  return *session.answer;
}

void MessageBoxes::Paint(Hwnd hwnd, Session& session) {
  PaintStruct ps;
  const Hdc dc = s_.ui.BeginPaint(hwnd, ps);
  if (dc != Hdc{}) {
    const MessageBoxLayout& layout = session.layout;
    // This fill and the band cover the whole client area, as they must: Proc reports the
    // background as erased without drawing it.
    FillSolid(s_.gdi, dc, {0, 0, layout.width, layout.band.Top}, Rgb(kBoxBack));
    FillSolid(s_.gdi, dc, layout.band, Rgb(kBandBack));
    if (layout.icon != BoxIcon::kNone) {
      const std::int32_t size = layout.icon_rect.Width();
      const std::vector<std::uint32_t> pixels = BoxIconPixels(layout.icon, size, kBoxBack);
      BitmapInfoHeader header;
      header.Width = size;
      // A negative height marks the rows as running from the top down.
      header.Height = -size;
      s_.gdi.SetDIBitsToDevice(dc, layout.icon_rect.Left, layout.icon_rect.Top,
                               static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size),
                               0, 0, 0, static_cast<std::uint32_t>(size), pixels.data(), header,
                               kDibRgbColors);
    }
    s_.gdi.SelectFont(dc, session.font);
    s_.gdi.SetBkMode(dc, kTransparent);
    s_.gdi.SetTextColor(dc, Rgb(kText));
    WinRect text = layout.text_rect;
    s_.gdi.DrawText(dc, session.text, text, kDtWordBreak | kDtNoPrefix | kDtLeft);
  }
  // EndPaint pairs with BeginPaint even when no device context came back.
  s_.ui.EndPaint(hwnd, ps);
}

void MessageBoxes::DrawButton(const Session& session, const DrawItemStruct& item) {
  const auto button = std::find_if(
      session.layout.buttons.begin(), session.layout.buttons.end(),
      [&](const BoxButton& b) { return static_cast<std::uint32_t>(b.answer) == item.CtlID; });
  // A control id that matches no button draws nothing.
  if (button == session.layout.buttons.end()) return;
  const WinRect& r = item.RcItem;
  const bool focused = (item.ItemState & kOdsFocus) != 0;
  FillSolid(s_.gdi, item.Hdc, r,
            Rgb((item.ItemState & kOdsSelected) ? kButtonPressed : kButtonFace));
  Frame(s_.gdi, item.Hdc, r, focused ? 2 : 1, Rgb(focused ? kButtonFocus : kButtonBorder));
  // kOdsNoFocusRect hides this inner frame but not the thicker coloured border.
  if (focused && !(item.ItemState & kOdsNoFocusRect)) {
    Frame(s_.gdi, item.Hdc, {r.Left + 3, r.Top + 3, r.Right - 3, r.Bottom - 3}, 1, Rgb(kText));
  }
  s_.gdi.SelectFont(item.Hdc, session.font);
  s_.gdi.SetBkMode(item.Hdc, kTransparent);
  s_.gdi.SetTextColor(item.Hdc, Rgb(kText));
  WinRect text = r;
  s_.gdi.DrawText(item.Hdc, button->label, text,
                  kDtCenter | kDtVCenter | kDtSingleLine | kDtNoPrefix);
}

void MessageBoxes::Commanded(Session& session, std::uint16_t id) {
  // Button ids are tried first, so in an OK box kIdOk is answered here and the Enter branch below
  // serves Yes/No.
  for (const BoxButton& b : session.layout.buttons) {
    if (b.answer == id) {
      session.answer = b.answer;
      return;
    }
  }
  if (id == kIdCancel) {
    // For Yes/No this assigns an empty answer, so the loop in Show goes on and Escape has no
    // effect.
    session.answer = session.layout.escape_answer;
  } else if (id == kIdOk) {
    // Enter with no button of its own focused: the focused one, else the first.
    const Hwnd focus = s_.ui.GetFocus();
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < session.buttons.size(); ++i) {
      if (session.buttons[i] == focus) index = i;
    }
    session.answer = EnterAnswer(session.layout, index);
  }
}

LResult MessageBoxes::Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  const std::shared_ptr<SessionRef> ref = sessions_.Find(hwnd);
  Session* session = ref ? ref->session : nullptr;
  // Covers messages before registration and after Forget.
  if (session == nullptr) return s_.ui.DefWindowProc(hwnd, message, w, l);
  switch (message) {
    case kWmPaint:
      Paint(hwnd, *session);
      return 0;
    case kWmEraseBkgnd:
      return 1;
    case kWmDrawItem:
      DrawButton(*session, *reinterpret_cast<const DrawItemStruct*>(l));
      return 1;
    case kWmCommand:
      Commanded(*session, LoWord(w));
      return 0;
    case kWmClose:
      // The close box of an OK box answers as Escape; a Yes/No box has none, and stays.
      if (session->layout.escape_answer) session->answer = session->layout.escape_answer;
      return 0;
    default:
      return s_.ui.DefWindowProc(hwnd, message, w, l);
  }
}

}  // namespace vls::platform
