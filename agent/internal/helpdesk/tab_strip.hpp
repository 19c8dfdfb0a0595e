// The strip of two tabs, "Demander de l'aide" | "Mes demandes", at the top of the help form and
// of the requests window: its rectangles, its shapes and texts with the unread badge, and the
// switch that lets the window that opens take the place of the one that is left. Sizes are
// 96-DPI units times the window's scale s; on the tray's UI thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/font.hpp"

namespace vls::helpdesk {

// The tray's navigation between its windows; any member may be empty.
struct TabNav {
  std::function<void()> help;   // opens the help form
  std::function<void()> chats;  // opens the requests window with no conversation selected
  std::function<int()> unread;  // the sum of the unread counts of the user's conversations
};

inline constexpr std::array<std::string_view, 2> kTabLabels = {"Demander de l'aide",
                                                               "Mes demandes"};
inline constexpr int kHelpTab = 0;
inline constexpr int kChatsTab = 1;

using TabRects = std::array<winui::Rect, 2>;

// Device pixels: from x = 16s, each tab as wide as its label on one line in `font` plus 28s
// (plus 26s for tab 1 when unread > 0), at y 72s, 44s high, 4s apart.
TabRects tabRects(winui::Kit& kit, const winui::Font& font, int unread, double s);

// The same from the labels' measured widths (device pixels).
TabRects tabRectsFor(const std::array<int, 2>& label_widths, int unread, double s);

// The badge's text: the count, any count of 9 or more showing "9".
std::string badgeText(int unread);

// Whether (px, py) lies on r (half-open on the right and bottom).
bool onTab(const winui::Rect& r, double px, double py);

// The strip's shapes: the White band (0, 72s, width, 44s), a Line rule at its bottom, the Accent
// underline of the selected tab and, with unread messages, the Accent disc of tab 1's badge.
void paintTabBar(winui::Canvas& c, int selected, int unread, double width, double s,
                 const TabRects& rects);

// The strip's texts: each label in `label_font`, Accent when selected, Muted otherwise; the
// badge's count in `badge_font`, White, centred in its disc.
void paintTabText(winui::Kit& kit, platform::Hdc dc, const winui::Font& label_font,
                  const winui::Font& badge_font, int selected, int unread, double s,
                  const TabRects& rects);

// Leaves `window` for the other tab: nothing without `open`; otherwise the tab origin is the
// window while `open` runs (the other window opens or comes forward and places itself with
// placeLikeTab), then the window is destroyed when `destroy`, else hidden.
void switchTab(Desk& desk, platform::Hwnd window, const std::function<void()>& open, bool destroy);

// Puts a window that opens during a switch where the origin is: centred on it horizontally and
// at its top, kept on the primary screen (SetWindowPos without size, z-order or activation
// change). Nothing outside a switch or for no window.
void placeLikeTab(Desk& desk, platform::Hwnd window);

// Where placeLikeTab puts a window of the given rectangle, the origin's and the screen's size.
platform::WinPoint tabPlace(const platform::WinRect& origin, const platform::WinRect& window,
                            int screen_w, int screen_h);

}  // namespace vls::helpdesk
