/*
 * Lays out and paints the two tabs, and hands the place on the screen from one window to the
 * other. The shapes and the texts are painted by separate functions that share one set of
 * rectangles, so both need the unread count and scale the rectangles were computed with. During a
 * switch the Desk's tabOrigin carries the window being left: switchTab sets it around the open
 * call, and placeLikeTab reads it from inside that call.
 */
#include "agent/internal/helpdesk/tab_strip.hpp"

#include <algorithm>

#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/text_format.hpp"

namespace vls::helpdesk {

TabRects tabRectsFor(const std::array<int, 2>& label_widths, int unread, double s) {
  TabRects rects;
  double x = 16 * s;
  for (int i = 0; i < 2; ++i) {
    // 14s of padding on each side of the label.
    double w = label_widths[i] + 28 * s;
    // The disc is 18s wide and the other 8s separate it from the label.
    if (i == kChatsTab && unread > 0) w += 26 * s;
    rects[i] = {x, 72 * s, w, 44 * s};
    x += w + 4 * s;
  }
  return rects;
}

TabRects tabRects(winui::Kit& kit, const winui::Font& font, int unread, double s) {
  return tabRectsFor(
      {kit.TextSize(font, kTabLabels[0], 0).W, kit.TextSize(font, kTabLabels[1], 0).W}, unread, s);
}

// Capped at the top only: the paint asks for it from one unread message up.
std::string badgeText(int unread) { return std::to_string(std::min(unread, 9)); }

bool onTab(const winui::Rect& r, double px, double py) { return r.Contains(px, py); }

void paintTabBar(winui::Canvas& c, int selected, int unread, double width, double s,
                 const TabRects& rects) {
  c.FillRectFn({0, 72 * s, width, 44 * s}, winui::solid(winui::White));
  // The band's last pixel row: at s = 1.5 it is y = 173.
  c.FillRectFn({0, 116 * s - 1, width, 1}, winui::solid(winui::Line));
  // Another value underlines no tab, and the test keeps the index within the array.
  if (selected == kHelpTab || selected == kChatsTab) {
    const winui::Rect& t = rects[selected];
    c.FillRectFn({t.X, t.Y + t.H - 3 * s, t.W, 3 * s}, winui::solid(winui::Accent));
  }
  if (unread >= 1) {
    const winui::Rect& t = rects[kChatsTab];
    c.FillCircle(winui::Accent, t.X + t.W - 23 * s, t.Y + t.H / 2, 9 * s);
  }
}

void paintTabText(winui::Kit& kit, platform::Hdc dc, const winui::Font& label_font,
                  const winui::Font& badge_font, int selected, int unread, double s,
                  const TabRects& rects) {
  using namespace winui;
  for (int i = 0; i < 2; ++i) {
    const Rect& t = rects[i];
    const int label_w = kit.TextSize(label_font, kTabLabels[i], 0).W;
    kit.Text(dc, label_font, kTabLabels[i], i == selected ? Accent : Muted,
             kTextSingleLine | kTextVCenter, {t.X + 14 * s, t.Y, label_w + 4 * s, t.H});
  }
  if (unread >= 1) {
    const Rect& t = rects[kChatsTab];
    // The square around paintTabBar's disc: centre 23s from the right edge, less the radius 9s,
    // gives 32s.
    kit.Text(dc, badge_font, badgeText(unread), White, kTextSingleLine | kTextVCenter | kTextCenter,
             {t.X + t.W - 32 * s, t.Y + t.H / 2 - 9 * s, 18 * s, 18 * s});
  }
}

void switchTab(Desk& desk, platform::Hwnd window, const std::function<void()>& open, bool destroy) {
  if (!open) return;
  // Set before the call, while the window still exists, since its rectangle is read during it.
  desk.tabOrigin = window;
  open();
  // Cleared before the window goes, so that a window opened later is not placed by a stale handle.
  desk.tabOrigin = {};
  if (destroy) {
    (void)desk.ui().DestroyWindow(window);
  } else {
    desk.ui().ShowWindow(window, platform::kSwHide);
  }
}

platform::WinPoint tabPlace(const platform::WinRect& origin, const platform::WinRect& window,
                            int screen_w, int screen_h) {
  int x = origin.Left + (origin.Width() - window.Width()) / 2;
  // The lower bound comes last: for a window wider than the screen the first limit is negative,
  // and 0 keeps its left edge visible.
  x = std::max(std::min(x, screen_w - window.Width()), 0);
  int y = origin.Top;
  y = std::max(std::min(y, screen_h - window.Height()), 0);
  return {x, y};
}

void placeLikeTab(Desk& desk, platform::Hwnd window) {
  if (desk.tabOrigin == platform::Hwnd{} || window == platform::Hwnd{}) return;
  platform::UserInterface& ui = desk.ui();
  const platform::WinPoint at = tabPlace(ui.GetWindowRect(desk.tabOrigin), ui.GetWindowRect(window),
                                         ui.GetSystemMetrics(platform::kSmCxScreen),
                                         ui.GetSystemMetrics(platform::kSmCyScreen));
  // The two zero sizes are ignored because of the no-size flag.
  ui.SetWindowPos(window, platform::Hwnd{}, at.X, at.Y, 0, 0,
                  platform::kSwpNoSize | platform::kSwpNoZOrder | platform::kSwpNoActivate);
}

}  // namespace vls::helpdesk
