// The owner-drawn buttons of one window: a registry from each button's child window to its
// Button record, hover tracking for the message loop, the hand cursor over enabled buttons and
// the answer to WM_DRAWITEM.
//
//   window.buttons.Add(window.accept);             // after creating the child window
//   ... in the loop:   window.buttons.Filter(kit, msg);
//   ... WM_SETCURSOR:  if (window.buttons.SetCursor(kit, HandleOf<Hwnd>(w))) return 1;
//   ... WM_DRAWITEM:   if (window.buttons.Draw(kit, *item, White, window.button_font, s)) return 1;
//
// A registry lives as long as its window and holds references to the records, which the window
// keeps as long; there is no removal. Only the window's thread touches it. A default-made
// registry is ready to use.
#pragma once

#include <unordered_map>

#include "agent/internal/platform/ui_types.hpp"
#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {

class Buttons {
 public:
  // Registers b under b.Hwnd (a later record for the same window replaces it).
  void Add(Button& b);
  // The record of a child window; nullptr for another window.
  Button* Get(platform::Hwnd hwnd) const;
  // Invalidates every registered button window (after the window changed Kind, Text or
  // Selected).
  void InvalidateAll(Kit& kit) const;
  // Hover tracking, for every message of the loop before it is dispatched (it never consumes
  // one): the first mouse move over a button sets its hover, asks for the leave notice and
  // repaints it; the leave notice clears it and repaints it. Other windows' messages are
  // ignored.
  void Filter(Kit& kit, const Msg& msg);
  // For WM_SETCURSOR with the window under the cursor: the hand cursor and true over an
  // enabled registered button; false otherwise (the default handling then sets the arrow).
  bool SetCursor(Kit& kit, platform::Hwnd hwnd) const;
  // The answer to WM_DRAWITEM: the item's face rendered on its DC with the window's background
  // behind, then its caption in the button's own font or `font`, at scale s. False when the
  // item's control is not registered (the message then goes to the default handling).
  bool Draw(Kit& kit, const platform::DrawItemStruct& item, Color background, const Font& font,
            double s) const;

 private:
  std::unordered_map<platform::Hwnd, Button*> list;
};

}  // namespace vls::winui
