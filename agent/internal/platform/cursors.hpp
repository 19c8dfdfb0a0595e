// The mouse cursor of the caller's desktop, at the level of user32's cursor calls: where it is
// and which one is shown (GetCursorInfo), its hot spot and size (GetIconInfo with its bitmaps),
// the standard system cursors (LoadCursorW with no module), and a small canvas on which a
// cursor is drawn as DrawIconEx draws it (a memory DC holding a 256 × 256, 32-bit, top-down DIB
// section).
//
// The X11 backend reads the cursor through XFixes (image, hot spot, position) on a display
// connection of its own (the display of its options, else $DISPLAY). A cursor's handle is its
// XFixes serial, except for a cursor named after one of the system cursors (the cursor name
// XFixes reports: "left_ptr", "xterm", "watch", ...), whose handle is the one LoadCursor answers
// for that system cursor. GetIconInfo and DrawIcon know the cursor last seen by GetCursorInfo
// (X11 gives out the image of the current cursor only). Without a display, GetCursorInfo fails.
//
// Thread safety: any thread; a canvas is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/ui_types.hpp"

#ifdef _WIN32
#undef LoadCursor
#undef GetIconInfo
#undef GetCursorInfo
#endif

namespace vls::platform {

// The standard system cursors (IDC_*), LoadCursorW's ids; kIdcArrow, kIdcIBeam and kIdcHand
// are in ui_constants.hpp.
inline constexpr std::uint16_t kIdcWait = 32514;
inline constexpr std::uint16_t kIdcCross = 32515;
inline constexpr std::uint16_t kIdcUpArrow = 32516;
inline constexpr std::uint16_t kIdcSizeNwse = 32642;
inline constexpr std::uint16_t kIdcSizeNesw = 32643;
inline constexpr std::uint16_t kIdcSizeWe = 32644;
inline constexpr std::uint16_t kIdcSizeNs = 32645;
inline constexpr std::uint16_t kIdcSizeAll = 32646;
inline constexpr std::uint16_t kIdcNo = 32648;
inline constexpr std::uint16_t kIdcAppStarting = 32650;
inline constexpr std::uint16_t kIdcHelp = 32651;

// GetCursorInfo's answer.
struct CursorInfo {
  bool showing = false;  // CURSOR_SHOWING
  Hcursor cursor{};
  WinPoint position;  // screen coordinates
};

// GetIconInfo's hot spot, and the size read from the cursor's colour bitmap (GetObjectW), else
// from its mask bitmap (width, height ÷ 2), else 32 × 32. Both bitmaps are deleted.
struct CursorIconInfo {
  WinPoint hot_spot;
  std::int32_t width = 32;
  std::int32_t height = 32;
};

inline constexpr int kCursorCanvasSize = 256;

class CursorCanvas {
 public:
  virtual ~CursorCanvas() = default;
  // The DIB section's bits: 256 × 256 pixels of 4 bytes (B, G, R, X), rows top-down of 1024
  // bytes. Valid as long as the canvas.
  virtual std::span<std::uint8_t> Pixels() = 0;
  // DrawIconEx of `cursor` at (x, y), natural size, DI_NORMAL (its mask and image over what the
  // pixels hold), then GdiFlush. False when the drawing failed.
  virtual bool DrawIcon(Hcursor cursor, std::int32_t x, std::int32_t y) = 0;
};

class Cursors {
 public:
  virtual ~Cursors() = default;
  // GetCursorInfo: false when the call failed.
  virtual bool GetCursorInfo(CursorInfo& info) = 0;
  // GetIconInfo of `cursor` (with its bitmaps' sizes); none when it failed.
  virtual std::optional<CursorIconInfo> GetIconInfo(Hcursor cursor) = 0;
  // LoadCursorW(NULL, id): the shared system cursor; none when the load failed.
  virtual Hcursor LoadCursor(std::uint16_t id) = 0;
  // The compositor's canvas; null when the memory DC or its DIB section cannot be made.
  virtual std::unique_ptr<CursorCanvas> NewCursorCanvas() = 0;
};

}  // namespace vls::platform
