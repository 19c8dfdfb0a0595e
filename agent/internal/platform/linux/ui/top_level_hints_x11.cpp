/*
 * Describes a window to the window manager through X properties worked out from its Windows
 * styles. SetTopLevelHints writes the whole set except the title, while the size hints and the
 * above state can also be written again alone when the window changes. Each write replaces the
 * property's former value, so the lists built here must be complete. The requests are only queued:
 * the caller flushes the connection.
 */
#include "agent/internal/platform/linux/ui/top_level_hints_x11.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// These two bits say which fields of the Motif property are filled in; the kMwmFunc and kMwmDecor
// bits below are the values of those fields.
constexpr std::uint32_t kMwmHintsFunctions = 1;
constexpr std::uint32_t kMwmHintsDecorations = 2;
constexpr std::uint32_t kMwmFuncMove = 4;
constexpr std::uint32_t kMwmFuncMinimize = 8;
constexpr std::uint32_t kMwmFuncClose = 32;
constexpr std::uint32_t kMwmDecorBorder = 2;
constexpr std::uint32_t kMwmDecorTitle = 8;
constexpr std::uint32_t kMwmDecorMenu = 16;
constexpr std::uint32_t kMwmDecorMinimize = 32;

// Each bit marks a field of WM_NORMAL_HINTS as given; without its bit a field is ignored.
constexpr std::uint32_t kSizeHintUsPosition = 1;
constexpr std::uint32_t kSizeHintPPosition = 4;
constexpr std::uint32_t kSizeHintMinSize = 16;
constexpr std::uint32_t kSizeHintMaxSize = 32;
constexpr std::uint32_t kWmHintsInput = 1;

// The action asked for in a _NET_WM_STATE client message.
constexpr std::uint32_t kNetWmStateRemove = 0;
constexpr std::uint32_t kNetWmStateAdd = 1;

// In format 32 the length counts values, not bytes. The data goes into the request before the call
// returns, so a temporary list may be passed.
void Replace32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
               const std::vector<std::uint32_t>& values) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32,
                      static_cast<std::uint32_t>(values.size()), values.data());
}

std::vector<std::uint32_t> MotifHints(std::uint32_t style) {
  std::uint32_t functions = kMwmFuncMove;
  std::uint32_t decorations = 0;
  // kWsCaption has several bits and includes the border's, so all must be set; a test for any of
  // them would give a title bar to a window that has only a border.
  if ((style & kWsCaption) == kWsCaption) {
    decorations = kMwmDecorBorder | kMwmDecorTitle;
    if (style & kWsSysMenu) {
      functions |= kMwmFuncClose;
      decorations |= kMwmDecorMenu;
    }
    if (style & kWsMinimizeBox) {
      functions |= kMwmFuncMinimize;
      decorations |= kMwmDecorMinimize;
    }
  } else if (style & kWsBorder) {
    decorations = kMwmDecorBorder;
  }
  // The decorations flag is set even when `decorations` is 0, which is how a window asks for no
  // frame. A caption with a system menu and no minimize box gives functions 4 | 32 = 36 and
  // decorations 2 | 8 | 16 = 26.
  return {kMwmHintsFunctions | kMwmHintsDecorations, functions, decorations, 0, 0};
}

std::vector<std::uint32_t> States(const X11Atoms& atoms, std::uint32_t ex_style) {
  std::vector<std::uint32_t> states;
  if (ex_style & kWsExTopmost) states.push_back(atoms.net_wm_state_above);
  // One test for both styles, so that a window with both lists the state once.
  if (ex_style & (kWsExToolWindow | kWsExNoActivate)) {
    states.push_back(atoms.net_wm_state_skip_taskbar);
  }
  return states;
}

}  // namespace

void SetTopLevelHints(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window,
                      const TopLevelHints& hints) {
  // WM_CLASS is two strings, each ended by a zero byte that counts in the length: a class name
  // "App" makes 8 bytes.
  std::string wm_class(hints.class_name);
  wm_class += '\0';
  wm_class += hints.class_name;
  wm_class += '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
  Replace32(c, window, atoms.wm_protocols, XCB_ATOM_ATOM, {atoms.wm_delete_window});
  Replace32(c, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL,
            {static_cast<std::uint32_t>(::getpid())});
  Replace32(c, window, atoms.motif_wm_hints, atoms.motif_wm_hints, MotifHints(hints.style));
  // The tool window style is tested first, so a popup that is also a tool window is a utility
  // window.
  const xcb_atom_t type = (hints.ex_style & kWsExToolWindow) ? atoms.net_wm_window_type_utility
                          : (hints.style & kWsPopup)         ? atoms.net_wm_window_type_dialog
                                                             : atoms.net_wm_window_type_normal;
  Replace32(c, window, atoms.net_wm_window_type, XCB_ATOM_ATOM, {type});
  Replace32(c, window, atoms.net_wm_state, XCB_ATOM_ATOM, States(atoms, hints.ex_style));
  if (hints.ex_style & kWsExNoActivate) {
    // WM_HINTS: flags, input, then initial state and the rest unused.
    Replace32(c, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
              {kWmHintsInput, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  if (!hints.icon.empty()) {
    Replace32(c, window, atoms.net_wm_icon, XCB_ATOM_CARDINAL, hints.icon);
  }
  SetSizeHints(c, window, hints.rect);
}

void SetControlIdProperty(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window,
                          std::uintptr_t id) {
  // A 32-bit property keeps only the low 32 bits of the id.
  Replace32(c, window, atoms.control_id, XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(id)});
}

void SetTitleProperty(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window,
                      std::string_view title) {
  // The same UTF-8 bytes go in both, for window managers that read only the older WM_NAME.
  for (xcb_atom_t property : {atoms.net_wm_name, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, atoms.utf8_string, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
  }
}

void SetSizeHints(xcb_connection_t* c, xcb_window_t window, const WinRect& rect) {
  // X does not allow a window of zero width or height, so an empty rectangle is announced as 1 by
  // 1.
  const std::uint32_t w = static_cast<std::uint32_t>(std::max(rect.Width(), 1));
  const std::uint32_t h = static_cast<std::uint32_t>(std::max(rect.Height(), 1));
  // WM_SIZE_HINTS: flags, x, y, width, height (obsolete), min, max, increments, aspects, base,
  // gravity.
  std::vector<std::uint32_t> hints(18, 0);
  hints[0] = kSizeHintUsPosition | kSizeHintPPosition | kSizeHintMinSize | kSizeHintMaxSize;
  // A negative coordinate, as on a screen left of the origin, keeps its bits in the cast and is
  // read back as signed.
  hints[1] = static_cast<std::uint32_t>(rect.Left);
  hints[2] = static_cast<std::uint32_t>(rect.Top);
  // The minimum and the maximum are the same, which is what makes the size fixed.
  hints[5] = hints[7] = w;
  hints[6] = hints[8] = h;
  Replace32(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
}

void SetAbove(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t root, xcb_window_t window,
              bool above, bool shown, std::uint32_t ex_style) {
  // `above` wins over the topmost bit of `ex_style`; the other states are kept, as the property is
  // replaced whole.
  Replace32(c, window, atoms.net_wm_state, XCB_ATOM_ATOM,
            States(atoms, above ? ex_style | kWsExTopmost : ex_style & ~kWsExTopmost));
  // The window manager reads the property when the window is first mapped, so no message is needed
  // before that.
  if (!shown) return;
  xcb_client_message_event_t e = {};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atoms.net_wm_state;
  e.data.data32[0] = above ? kNetWmStateAdd : kNetWmStateRemove;
  e.data.data32[1] = atoms.net_wm_state_above;
  e.data.data32[3] = 1;  // a normal application
  // Sent to the root window with these masks, as the window manager listens there for such
  // requests.
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  if (above) {
    const std::uint32_t stack = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &stack);
  }
}

}  // namespace vls::platform
