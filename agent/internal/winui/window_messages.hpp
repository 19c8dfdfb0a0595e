// The answers every window's procedure shares: the double-buffered paint, no background erase,
// the hand cursor over buttons and clickable areas, the owner-drawn buttons, the edit controls'
// colours, and the window's fonts closed when it is destroyed.
//
//   LResult Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
//     ... the window's own messages ...
//     if (auto answer = HandleCommonMessage(kit, common, hwnd, message, w, l)) return *answer;
//     return kit.ui().DefWindowProc(hwnd, message, w, l);
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {

// What the common answers need of one window; it lives as long as the window.
struct CommonMessages {
  Color Background = winui::Background;  // the painted client area's
  CanvasFn Shapes;                       // the paint's canvas callback, may be empty
  TextFn Texts;                          // the paint's text callback, may be empty
  Buttons* OwnButtons = nullptr;         // the window's owner-drawn buttons
  const Font* ButtonFont = nullptr;      // their default font
  Color ButtonBackground = White;        // the colour behind the buttons
  double Scale = 1;                      // s = DPI / 96
  Color EditBackground = White;          // WM_CTLCOLOREDIT
  Color EditText = Ink;
  Color ReadOnlyBackground = Surface;  // WM_CTLCOLORSTATIC: read-only or disabled edits
  Color ReadOnlyText = InkSoft;
  // The window's own clickable painted areas, in client coordinates (the hand cursor over
  // them); empty for a window without any.
  std::function<bool(platform::WinPoint client)> Clickable;
  std::vector<Font*> Fonts;  // closed at WM_NCDESTROY
};

// The answer to a common message, or nullopt for the default handling:
// - WM_PAINT: Kit::Paint with Background, Shapes and Texts; 0;
// - WM_ERASEBKGND: 1 (the paint covers everything);
// - WM_SETCURSOR: 1 when the hand was set, over an enabled button or a clickable area of the
//   window itself;
// - WM_DRAWITEM: 1 when the item is one of the window's buttons and was drawn;
// - WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC: the brush of Kit::EditColors;
// - WM_NCDESTROY: the fonts are closed, and the default handling follows.
std::optional<platform::LResult> HandleCommonMessage(Kit& kit, CommonMessages& common,
                                                     platform::Hwnd hwnd, std::uint32_t message,
                                                     platform::WParam w, platform::LParam l);

}  // namespace vls::winui
