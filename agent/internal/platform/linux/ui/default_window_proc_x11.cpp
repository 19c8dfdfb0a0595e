// DefWindowProc: what Windows does with a message the window's procedure leaves to it.
#include <algorithm>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kKeyAltDown = 1u << 29;  // a key message's context bit

}  // namespace

// What is needed from the record is copied under mu_, and the lock is released before SendMessage,
// since the parent's handler may call back into functions that take mu_. A parent using this same
// default asks its own parent first, so the outermost ancestor gets the first say.
LResult WindowSystemX11::DefaultSetCursor(Hwnd hwnd, WParam w, LParam l) {
  Hwnd parent{};
  Hcursor cursor{};
  {
    std::lock_guard lock(mu_);
    const WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    parent = rec->parent;
    cursor = rec->cls->wc.Cursor;
  }
  // The parent decides first, so that a window sets the cursor over its controls.
  if (IsSet(parent) && SendMessage(parent, kWmSetCursor, w, l)) return 1;
  // The low word of lParam is the hit-test code. Returning 0 tells an asking child that nothing
  // was set, so it goes on to its own class cursor.
  if (LoWord(static_cast<std::uintptr_t>(l)) != kHtClient || !IsSet(cursor)) return 0;
  SetCursor(cursor);
  return 1;
}

LResult WindowSystemX11::DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  switch (message) {
    case kWmNcCreate: {
      const auto* cs = reinterpret_cast<const CreateStruct*>(l);
      if (cs && cs->Name) StoreTitle(hwnd, base::DecodeUTF16(cs->Name));
      // A zero answer to this message would make the creation fail.
      return 1;
    }
    case kWmClose:
      (void)DestroyWindow(hwnd);
      return 0;
    case kWmSysCommand:
      // The low four bits of a system command are reserved, so they are masked off before
      // comparing. WM_CLOSE is sent rather than the window destroyed here, which lets the
      // program's procedure refuse.
      if ((w & 0xFFF0) == kScClose) SendMessage(hwnd, kWmClose, 0, 0);
      return 0;
    case kWmSysKeyDown: {
      if (w != kVkF4 || !(static_cast<std::uint32_t>(l) & kKeyAltDown)) return 0;
      Hwnd top{};
      bool has_system_menu = false;
      {
        std::lock_guard lock(mu_);
        // The key arrives at the focused window, often a control, while the close concerns the
        // top-level window above it.
        top = TopLevelLocked(hwnd);
        const WindowRecord* rec = Find(top);
        has_system_menu = rec && (rec->style & kWsSysMenu);
      }
      if (has_system_menu) SendMessage(top, kWmSysCommand, kScClose, 0);
      return 0;
    }
    case kWmSetCursor:
      return DefaultSetCursor(hwnd, w, l);
    case kWmMouseWheel: {
      const Hwnd parent = GetParent(hwnd);
      // A parent that leaves the wheel to this default passes it on in turn, until a window
      // handles it or the top level yields 0.
      return IsSet(parent) ? SendMessage(parent, message, w, l) : 0;
    }
    case kWmPaint: {
      // Nothing is drawn, but the BeginPaint and EndPaint pair validates the update region.
      // Without it WM_PAINT would keep coming.
      PaintStruct ps;
      BeginPaint(hwnd, ps);
      EndPaint(hwnd, ps);
      return 0;
    }
    case kWmEraseBkgnd: {
      Hbrush brush{};
      {
        std::lock_guard lock(mu_);
        const WindowRecord* rec = Find(hwnd);
        if (rec) brush = rec->cls->wc.Background;
      }
      // 0 reports that the background is still unerased.
      if (!IsSet(brush) || !options_.gdi) return 0;
      options_.gdi->FillRect(HandleOf<Hdc>(w), GetClientRect(hwnd), brush);
      return 1;
    }
    case kWmNcHitTest:
      return kHtClient;
    case kWmNcLButtonDown:
      if (w == kHtCaption) {
        // The halves of lParam are signed screen coordinates: 0xFFF6 has to become -10, not 65526,
        // for a point left of the origin.
        StartDrag(hwnd, {static_cast<std::int16_t>(LoWord(static_cast<std::uintptr_t>(l))),
                         static_cast<std::int16_t>(HiWord(static_cast<std::uintptr_t>(l)))});
      }
      return 0;
    case kWmActivate: {
      // Activated, not minimized: the focus goes to the window, unless it is in the window
      // already (the program may have given it to a control before the activation arrived).
      if (LoWord(w) == kWaInactive || HiWord(w) != 0) return 0;
      const Hwnd focus = GetFocus();
      bool inside = false;
      {
        std::lock_guard lock(mu_);
        inside = IsSet(focus) && IsInTreeLocked(hwnd, focus);
      }
      if (!inside) SetFocus(hwnd);
      return 0;
    }
    case kWmWindowPosChanged: {
      const auto* pos = reinterpret_cast<const WindowPos*>(l);
      if (!pos) return 0;
      // WM_SIZE and WM_MOVE are derived here, so a procedure that handles WM_WINDOWPOSCHANGED
      // without calling this default gets neither from it. Each is skipped when its flag says that
      // part did not change. The values are cut to 16 bits, so an X of -10 travels as 0xFFF6.
      if (!(pos->Flags & kSwpNoClientSize)) {
        SendMessage(
            hwnd, kWmSize, 0,
            MakeLParam(static_cast<std::uint16_t>(pos->Cx), static_cast<std::uint16_t>(pos->Cy)));
      }
      if (!(pos->Flags & kSwpNoClientMove)) {
        SendMessage(
            hwnd, kWmMove, 0,
            MakeLParam(static_cast<std::uint16_t>(pos->X), static_cast<std::uint16_t>(pos->Y)));
      }
      return 0;
    }
    case kWmSetText: {
      const auto* text = reinterpret_cast<const char16_t*>(l);
      // A null pointer clears the title.
      StoreTitle(hwnd, text ? base::DecodeUTF16(text) : std::string{});
      return 1;
    }
    case kWmGetTextLength:
      // The length is in UTF-16 units without the terminator; a character outside the basic plane
      // counts as two.
      return static_cast<LResult>(base::EncodeUTF16(StoredTitle(hwnd)).size());
    case kWmGetText: {
      auto* buffer = reinterpret_cast<char16_t*>(l);
      if (!buffer || w == 0) return 0;
      const std::u16string title = base::EncodeUTF16(StoredTitle(hwnd));
      // The size in w includes the terminator: for "Hello" and w = 4, three units are copied, then
      // the null, and 3 is returned. The check for w == 0 above keeps w - 1 from wrapping around.
      const size_t n = std::min<size_t>(title.size(), w - 1);
      std::copy_n(title.begin(), n, buffer);
      buffer[n] = u'\0';
      return static_cast<LResult>(n);
    }
    default:
      return 0;
  }
}

}  // namespace vls::platform
