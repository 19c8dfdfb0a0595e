// What the help form, the requests window, the reboot window and the assistance window have in
// common: windows the kit paints whole, at the scale of the DPI they were opened at, with
// owner-drawn buttons and the answers every window of the kit shares. Their making, showing,
// closing and end are the same; what each draws, which controls it has and how it answers its own
// messages stay its own. On the UI thread that owns the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/font.hpp"
#include "agent/internal/winui/window_messages.hpp"
#include "agent/internal/winui/window_recipe.hpp"
#include "base/errors.hpp"

namespace vls::helpdesk {

// The frame of the windows the user may minimise and close: a caption with the system menu and
// the minimise box; the paint leaves the child controls alone.
inline constexpr std::uint32_t kClosableWindowStyle = platform::kWsCaption | platform::kWsSysMenu |
                                                      platform::kWsMinimizeBox |
                                                      platform::kWsClipChildren;

class PaintedWindow : public DeskWindow {
 public:
  // Makes `window` its kind's live window, so that the messages of its creation reach it, and
  // creates it; a window that could not be made is live no more.
  static base::Error makeLive(const std::shared_ptr<PaintedWindow>& window);

  winui::Buttons* buttons() override { return &buttons_; }

  // A new window shown, painted at once and put in the foreground.
  void present();
  // A live window restored and put in the foreground again.
  void bringBack();
  // Destroys the window when it exists.
  void close();
  // Paints the window now, as its WM_PAINT does (the benchmarks time it).
  void paint();

  int dpi = 96;
  double s = 1;  // dpi / 96

 protected:
  PaintedWindow(Desk& desk, WindowKind kind, int dpi);

  // The window's creation: its fonts, then the window and its controls (createWindow).
  virtual base::Error create() = 0;
  // What the window paints: the canvas first, then the texts over it.
  virtual void paintShapes(winui::Canvas& c) = 0;
  virtual void paintTexts(platform::Hdc dc) = 0;
  // A press of the left button on the window itself, not on one of its controls, in client
  // pixels: true when the window took it, else it has the default handling.
  virtual bool onClick(int x, int y);

  // A rectangle of 96-DPI units in device pixels.
  winui::Rect scaled(const winui::Rect& r) const { return {r.X * s, r.Y * s, r.W * s, r.H * s}; }

  // Makes `font` at the window's DPI; it is closed when the window ends.
  void makeFont(winui::Font& font, std::string_view face, int weight, double points);

  // createDeskWindowWith of `frame` for the window's own kind at its own scale (whatever Kind and
  // Scale `frame` holds), with the common answers: the window's paint, its buttons in `button_font`
  // on white, its edits white with ink text and the read-only ones muted on the surface, the hand
  // over `clickable` (may be empty) and its fonts closed at its end.
  base::Error createWindow(DeskWindowSpec frame, const winui::Font& button_font,
                           std::function<bool(platform::WinPoint)> clickable,
                           const std::function<base::Error()>& build);

  // An owner-drawn button of the window (winui::AddButton) in its button font; from `build`.
  base::Error addButton(winui::Button& b, const winui::ButtonSpec& where);

  // The last step of the window procedure: onClick, the common answer, else the default
  // handling.
  platform::LResult answerCommon(platform::Hwnd window, std::uint32_t message, platform::WParam w,
                                 platform::LParam l);

  // WM_NCDESTROY: the fonts closed, the handle 0 and the kind's live variable cleared
  // (endDeskWindow).
  void end();

  Desk& desk_;
  winui::Buttons buttons_;

 private:
  WindowKind kind_;
  winui::CommonMessages common_;
};

}  // namespace vls::helpdesk
