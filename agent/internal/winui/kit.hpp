// The window side of the drawing kit: fonts and faces, the double-buffered paint (canvas first,
// GDI text second, one copy to the screen), text drawing and measuring, placement of child
// controls, edit colours, the title bar and corners of the desktop window manager.
//
// A process makes one Kit over its user-interface facility and hands it to every window it
// opens: the Kit holds the process's face cache and brush cache, each under its own mutex held
// for the whole lookup-or-create (probing included), so any thread may use them. Every other
// method works for one window and is called on that window's thread.
//
// Nothing here reports an error: a failed system call leaves its part undone (a font the system
// could not make has no handle and GDI draws with its own; a failed GDI call during a paint
// leaves that part unpainted).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/font.hpp"
#include "agent/internal/winui/text_format.hpp"

namespace vls::winui {

// The window-message record the message loops read into.
using Msg = platform::Msg;

// What a paint draws: shapes on the canvas, then text on the device context of the finished
// canvas (transparent background mode). Either may be empty.
using CanvasFn = std::function<void(Canvas&)>;
using TextFn = std::function<void(platform::Hdc)>;

// A measured text, in whole pixels.
struct TextExtent {
  int W = 0;
  int H = 0;
  friend bool operator==(const TextExtent&, const TextExtent&) = default;
};

class Kit {
 public:
  Kit(platform::UserInterface& ui, platform::Gdi& gdi) : ui_(ui), gdi_(gdi) {}
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  platform::UserInterface& ui() { return ui_; }
  platform::Gdi& gdi() { return gdi_; }

  // Fonts and faces (fonts.cpp).
  // A ClearType font of em height round(points × dpi / 72) (half away from zero), and the
  // height of its lines read on the screen DC.
  Font NewFont(int dpi, std::string_view face, int weight, double points);
  // The first of the candidates the system has, else the last one; "" for no candidate. The
  // first call for a list probes each candidate in order on the screen DC until one matches
  // (the face read back equal ignoring case); later calls for the same list answer from the
  // cache.
  std::string PickFace(const std::vector<std::string>& candidates);
  std::string TextFace();     // body text
  std::string DisplayFace();  // titles
  std::string MonoFace();     // codes, references, countdowns

  // Painting (painting.cpp).
  // The whole WM_PAINT answer: the whole client area is rendered (the paint DC clips the copy)
  // and the paint is ended whatever happened.
  void Paint(platform::Hwnd hwnd, Color background, const CanvasFn& canvas_fn,
             const TextFn& text_fn);
  // Draws w x h pixels at (x, y) of dc: a canvas filled with the opaque background, canvas_fn,
  // the canvas copied to a memory bitmap, text_fn on the memory DC in transparent mode, then
  // one BitBlt. Nothing when w or h is below 1. Shared by Paint and the button drawing.
  void render(platform::Hdc dc, int x, int y, int w, int h, Color background,
              const CanvasFn& canvas_fn, const TextFn& text_fn);

  // Text (text.cpp). A text holding a NUL is taken up to it.
  // Draws text in the integer rectangle of r with format plus "no prefix" (an ampersand shows
  // as itself), in colour (alpha ignored), with font selected into dc and left there. An empty
  // text draws nothing and selects nothing.
  void Text(platform::Hdc dc, const Font& font, std::string_view text, Color colour,
            TextFormat format, const Rect& r);
  // The size of text in font: one line when max_width <= 0, else word-wrapped to max_width;
  // (0, 0) for an empty text, without touching any DC.
  TextExtent TextSize(const Font& font, std::string_view text, int max_width);
  // Saves dc's state, intersects its clip with the integer rectangle of r, and returns the
  // function that restores the saved state.
  std::function<void()> Clip(platform::Hdc dc, const Rect& r);

  // Windows and controls (window_helpers.cpp).
  void Invalidate(platform::Hwnd hwnd);  // the whole client area, no erase
  // r grown by one pixel on every side (after truncation), no erase.
  void InvalidateArea(platform::Hwnd hwnd, const Rect& r);
  // Moves and sizes to r, each value rounded half away from zero, repainting.
  void Move(platform::Hwnd hwnd, const Rect& r);
  // Places an EDIT control inside the painted field frame r of a window of scale s: one line
  // vertically centred, or a multi-line area inset from the frame.
  void PlaceEdit(platform::Hwnd edit, const Font& font, bool multiline, const Rect& r, double s);
  bool Enabled(platform::Hwnd hwnd);
  void HandCursor();  // sets the system's hand cursor

  // Brushes and edit colours (brushes.cpp).
  // The solid brush of colour (all four channels make the key), made once and kept for the
  // life of the process.
  platform::Hbrush Brush(Color colour);
  // The answer to WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC: dc's text and background colours set,
  // and the brush of the background.
  platform::Hbrush EditColors(platform::Hdc dc, Color background, Color foreground);

  // The desktop window manager (caption.cpp); nothing where DwmSetWindowAttribute is missing.
  void StyleCaption(platform::Hwnd hwnd);  // dark title bar, white caption text, dark border
  void RoundCorners(platform::Hwnd hwnd);  // rounded corners of a borderless window

  // Runs register_fn once per class name for the process, under a mutex: a later call for the
  // same name does nothing; a failed registration is tried again next time.
  base::Error RegisterClassOnce(const std::string& name,
                                const std::function<base::Error()>& register_fn);

 private:
  void blit(platform::Hdc mem, const Canvas& canvas);

  platform::UserInterface& ui_;
  platform::Gdi& gdi_;

  std::mutex faces_mu_;
  std::map<std::string, std::string> faces_;  // candidates joined with "|" -> face

  std::mutex brushes_mu_;
  std::map<std::uint32_t, platform::Hbrush> brushes_;  // RGBA -> brush

  std::mutex classes_mu_;
  std::set<std::string> classes_;
};

}  // namespace vls::winui
