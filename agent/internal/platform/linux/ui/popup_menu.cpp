/*
 * Keeps menu models by handle and shows one in a window of its own until something is chosen or
 * the menu is dismissed. Track copies the model, measures and places it, then runs a nested
 * message loop. Input consumes the keys and mouse messages that concern the menu; the rest is
 * dispatched, and what goes to the menu's window comes back through Proc, which paints it. Loop
 * and window procedure share a Session on Track's stack, so it must be attached before the window
 * is shown and forgotten before Track returns.
 */
#include "agent/internal/platform/linux/ui/popup_menu.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kMenuBack = 0xF2F2F2;
constexpr std::uint32_t kMenuBorder = 0xCCCCCC;
constexpr std::uint32_t kMenuHighlight = 0x91C9F7;
constexpr std::uint32_t kMenuSeparator = 0xD7D7D7;
constexpr std::uint32_t kMenuText = 0x000000;
constexpr LResult kMaNoActivate = 3;  // WM_MOUSEACTIVATE's answer

// Releases and characters count too, so that Input swallows them and the focused window sees no
// half of a keystroke.
bool IsKey(std::uint32_t m) {
  return m == kWmKeyDown || m == kWmKeyUp || m == kWmChar || m == kWmSysKeyDown ||
         m == kWmSysKeyUp || m == kWmSysChar;
}

// The second press of a quick pair arrives as a double click, so it has to count as a press as
// well.
bool IsButtonDown(std::uint32_t m) {
  return m == kWmLButtonDown || m == kWmRButtonDown || m == kWmLButtonDblClk;
}

}  // namespace

base::Result<Hmenu> PopupMenus::Create() {
  std::lock_guard lock(mu_);
  // Ids only count up, so the handle of a destroyed menu is not given to the next one.
  const std::uintptr_t id = next_menu_++;
  menus_.emplace(id, MenuModel{});
  return static_cast<Hmenu>(id);
}

bool PopupMenus::Append(Hmenu menu, std::uint32_t flags, std::uintptr_t id, std::string_view text) {
  std::lock_guard lock(mu_);
  const auto it = menus_.find(static_cast<std::uintptr_t>(menu));
  if (it == menus_.end()) return false;
  const bool separator = (flags & kMfSeparator) != 0;
  // A separator loses the id and text passed in, so neither can be chosen or drawn by mistake.
  it->second.Append({.id = separator ? 0 : id,
                     .text = separator ? std::string() : std::string(text),
                     .separator = separator});
  return true;
}

bool PopupMenus::SetDefault(Hmenu menu, std::uint32_t id) {
  std::lock_guard lock(mu_);
  const auto it = menus_.find(static_cast<std::uintptr_t>(menu));
  return it != menus_.end() && it->second.SetDefault(id);
}

bool PopupMenus::Destroy(Hmenu menu) {
  std::lock_guard lock(mu_);
  return menus_.erase(static_cast<std::uintptr_t>(menu)) == 1;
}

MenuLayout PopupMenus::Measure(Session& session) {
  const Hdc dc = s_.gdi.CreateCompatibleDC(Hdc{});  // measuring needs no window
  const auto measure = [&](const std::string& text, bool bold) {
    WinRect r;
    // Stays empty when there is no DC, which makes the text measure 0 by 0 instead of failing.
    if (dc != Hdc{}) {
      s_.gdi.SelectFont(dc, bold ? session.bold : session.normal);
      // With kDtCalcRect nothing is drawn; r is grown to the size of the text.
      s_.gdi.DrawText(dc, text, r, kDtSingleLine | kDtCalcRect);
    }
    return WinPoint{r.Width(), r.Height()};
  };
  std::uint32_t dpi = s_.ui.GetDpiForSystem();
  // An unknown DPI of 0 is laid out as 96.
  MenuLayout layout = LayoutMenu(session.model, measure, dpi == 0 ? 96 : static_cast<int>(dpi));
  if (dc != Hdc{}) s_.gdi.DeleteDC(dc);
  return layout;
}

int PopupMenus::Track(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y, Hwnd owner) {
  Session session;
  {
    // Held only for the copy. The loop below dispatches to other windows, whose handlers may call
    // back into this class, and std::mutex cannot be locked twice by one thread. The copy also
    // lets the menu be changed or destroyed while it is shown.
    std::lock_guard lock(mu_);
    const auto it = menus_.find(static_cast<std::uintptr_t>(menu));
    if (it == menus_.end()) return 0;
    session.model = it->second;
  }
  session.flags = flags;
  session.normal = NewSystemFont(s_, false);
  session.bold = NewSystemFont(s_, true);
  session.layout = Measure(session);
  const WinRect screen{0, 0, s_.ui.GetSystemMetrics(kSmCxScreen),
                       s_.ui.GetSystemMetrics(kSmCyScreen)};
  const WinPoint at = PlaceMenu(x, y, session.layout.width, session.layout.height, flags, screen);

  const base::Result<Hwnd> window = s_.ui.CreateWindowEx({
      .ExStyle = kWsExTopmost | kWsExToolWindow,
      .ClassName = kClassName,
      .Style = kWsPopup,
      .X = at.X,
      .Y = at.Y,
      .Width = session.layout.width,
      .Height = session.layout.height,
  });
  if (window) {
    const Hwnd hwnd = *window;
    // Messages sent while the window was being created found no session. From here Proc can paint,
    // so this comes before the window is shown.
    sessions_.Of(hwnd)->session = &session;
    s_.host.MakeMenuWindow(hwnd, Rgb(kMenuBorder));
    // The focus stays where it is, as on Windows: the loop takes the thread's keys itself.
    s_.ui.SetWindowPos(hwnd, Hwnd{}, 0, 0, 0, 0,
                       kSwpShowWindow | kSwpNoActivate | kSwpNoMove | kSwpNoSize | kSwpNoZOrder);
    s_.ui.SetCapture(hwnd);
    // Besides Input, Proc sets done when another window takes the capture.
    while (!session.done) {
      Msg msg;
      const int got = s_.ui.GetMessage(msg, Hwnd{});
      // 0 is WM_QUIT and a negative value an error; both leave the loop with nothing chosen, but
      // only the quit is posted again.
      if (got <= 0) {
        if (got == 0) s_.ui.PostQuitMessage(static_cast<int>(msg.WParam));
        break;
      }
      // A consumed key is not translated either, so a key press taken by the menu yields no
      // character message.
      if (Input(hwnd, session, msg)) continue;
      s_.ui.TranslateMessage(msg);
      s_.ui.DispatchMessage(msg);
    }
    // Comes before the capture is released and the window destroyed, so the messages those calls
    // send no longer reach the session.
    sessions_.Forget(hwnd);
    // If another window took the capture, which is one way the menu ends, it must keep it.
    if (s_.ui.GetCapture() == hwnd) s_.ui.ReleaseCapture();
    (void)s_.ui.DestroyWindow(hwnd);
  }
  s_.gdi.DeleteFont(session.normal);
  s_.gdi.DeleteFont(session.bold);
  if (!window) return 0;
  // 0 stands for a dismissed menu, so an item appended with id 0 looks the same to the caller.
  if (flags & kTpmReturnCmd) return session.chosen ? static_cast<int>(*session.chosen) : 0;
  // The id travels in the low 16 bits of wParam. Without kTpmReturnCmd the result is 1 even when
  // the menu was dismissed.
  if (session.chosen && owner != Hwnd{}) {
    (void)s_.ui.PostMessage(owner, kWmCommand,
                            MakeWParam(static_cast<std::uint16_t>(*session.chosen), 0), 0);
  }
  return 1;
}

bool PopupMenus::Input(Hwnd menu_window, Session& session, const Msg& msg) {
  MenuModel& model = session.model;
  // Compared at the end, so the window is repainted only when the highlight has really moved.
  const std::optional<std::size_t> before = model.Highlight();
  // The target window is not checked: the focus stays elsewhere, so the keys arrive addressed to
  // another window.
  if (IsKey(msg.Message)) {
    if (msg.Message == kWmKeyDown || msg.Message == kWmSysKeyDown) {
      switch (msg.WParam) {
        case kVkUp:
          model.Up();
          break;
        case kVkDown:
          model.Down();
          break;
        case kVkReturn:
          session.chosen = model.Chosen();
          // Enter with nothing highlighted yields no choice and leaves the menu open.
          session.done = session.chosen.has_value();
          break;
        case kVkEscape:
        case kVkMenu:
          session.done = true;
          break;
        default:
          break;
      }
    }
  } else if (msg.Hwnd == menu_window && msg.Message == kWmMouseMove) {
    model.HighlightAt(
        ItemAt(model, session.layout, {XOfLParam(msg.LParam), YOfLParam(msg.LParam)}));
  } else if (IsButtonDown(msg.Message)) {
    // With the capture, a press anywhere reaches the menu, in its coordinates.
    const WinRect inside{0, 0, session.layout.width, session.layout.height};
    // A press inside only waits for its release. One outside closes the menu and is consumed, so
    // it does not also act on what lies under it.
    if (msg.Hwnd != menu_window ||
        !Contains(inside, XOfLParam(msg.LParam), YOfLParam(msg.LParam))) {
      session.done = true;
    }
  } else if (msg.Message == kWmLButtonUp ||
             (msg.Message == kWmRButtonUp && (session.flags & kTpmRightButton))) {
    if (msg.Hwnd != menu_window) return false;
    const std::optional<std::size_t> item =
        ItemAt(model, session.layout, {XOfLParam(msg.LParam), YOfLParam(msg.LParam)});
    // A release that hits no item, such as one on a separator, keeps the menu open.
    if (item) {
      session.chosen = model.Items()[*item].id;
      session.done = true;
    }
  } else if (msg.Message == kWmRButtonUp && msg.Hwnd == menu_window) {
    // A right release without TPM_RIGHTBUTTON chooses nothing.
  } else {
    return false;
  }
  if (model.Highlight() != before) s_.ui.InvalidateRect(menu_window, nullptr, false);
  return true;
}

void PopupMenus::Paint(Hwnd hwnd, Session& session) {
  PaintStruct ps;
  const Hdc dc = s_.ui.BeginPaint(hwnd, ps);
  if (dc != Hdc{}) {
    const MenuLayout& layout = session.layout;
    // The border colour fills everything and the background covers all but one pixel on each side,
    // which leaves the frame.
    FillSolid(s_.gdi, dc, {0, 0, layout.width, layout.height}, Rgb(kMenuBorder));
    FillSolid(s_.gdi, dc, {1, 1, layout.width - 1, layout.height - 1}, Rgb(kMenuBack));
    s_.gdi.SetBkMode(dc, kTransparent);
    s_.gdi.SetTextColor(dc, Rgb(kMenuText));
    const auto& items = session.model.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // layout.items runs parallel to the model's items, separators included, so one index serves
      // both.
      const WinRect& r = layout.items[i];
      if (items[i].separator) {
        // A separator is one pixel high at mid-height: for a row from 50 to 60 the line covers 55
        // to 56.
        const std::int32_t middle = (r.Top + r.Bottom) / 2;
        FillSolid(s_.gdi, dc, {r.Left + 1, middle, r.Right - 1, middle + 1}, Rgb(kMenuSeparator));
        continue;
      }
      if (session.model.Highlight() == i) FillSolid(s_.gdi, dc, r, Rgb(kMenuHighlight));
      // Must be the font Measure used for the same item, or the text would not fit its row.
      s_.gdi.SelectFont(dc, session.model.DefaultIndex() == i ? session.bold : session.normal);
      WinRect text{r.Left + layout.text_left, r.Top, r.Right, r.Bottom};
      s_.gdi.DrawText(dc, items[i].text, text, kDtSingleLine | kDtVCenter | kDtLeft);
    }
  }
  // Also reached without a DC, so each BeginPaint has its EndPaint.
  s_.ui.EndPaint(hwnd, ps);
}

LResult PopupMenus::Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  // Holding the shared pointer keeps the SessionRef alive for this call even if the entry is
  // forgotten meanwhile.
  const std::shared_ptr<SessionRef> ref = sessions_.Find(hwnd);
  Session* session = ref ? ref->session : nullptr;
  switch (message) {
    case kWmPaint:
      if (session != nullptr) {
        Paint(hwnd, *session);
        return 0;
      }
      break;
    case kWmEraseBkgnd:
      // Claims the erase as done: Paint covers the whole window, so erasing first would only
      // flicker.
      return 1;
    case kWmCaptureChanged:
      // The capture taken by another window ends the menu, as on Windows.
      if (session != nullptr && HandleOfLParam<Hwnd>(l) != hwnd) session->done = true;
      return 0;
    case kWmMouseActivate:
      return kMaNoActivate;  // a menu never takes the activation from its owner
    default:
      break;
  }
  return s_.ui.DefWindowProc(hwnd, message, w, l);
}

}  // namespace vls::platform
