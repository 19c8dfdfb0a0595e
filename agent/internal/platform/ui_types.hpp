// The values the user-interface facility trades in, shaped as Windows shapes them: handles,
// message parameters, and the records that messages point to, in the Windows x64 layout (a
// message's LParam can carry the address of one, as on Windows, and the Win32 backend passes
// them to Windows unchanged).
//
// Handles are distinct types over a pointer-sized integer; the zero value means "none". A
// handle is only meaningful to the backend that made it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vls::platform {

enum class Hwnd : std::uintptr_t {};       // a window (HWND)
enum class Hdc : std::uintptr_t {};        // a device context (HDC)
enum class Hfont : std::uintptr_t {};      // a font (HFONT)
enum class Hbrush : std::uintptr_t {};     // a brush (HBRUSH)
enum class Hpen : std::uintptr_t {};       // a pen (HPEN)
enum class Hbitmap : std::uintptr_t {};    // a bitmap (HBITMAP)
enum class Hmenu : std::uintptr_t {};      // a popup menu (HMENU)
enum class Hicon : std::uintptr_t {};      // an icon (HICON)
enum class Hcursor : std::uintptr_t {};    // a cursor (HCURSOR)
enum class Hinstance : std::uintptr_t {};  // a module (HINSTANCE)

using WParam = std::uintptr_t;  // WPARAM
using LParam = std::intptr_t;   // LPARAM
using LResult = std::intptr_t;  // LRESULT

// A handle carried in a message parameter (WM_SETCURSOR's window, WM_CTLCOLOREDIT's DC and
// control, WM_COMMAND's control) and back.
template <typename Handle>
constexpr WParam AsWParam(Handle h) {
  return static_cast<WParam>(h);
}
template <typename Handle>
constexpr LParam AsLParam(Handle h) {
  return static_cast<LParam>(static_cast<std::uintptr_t>(h));
}
template <typename Handle>
constexpr Handle HandleOf(WParam v) {
  return static_cast<Handle>(v);
}
template <typename Handle>
constexpr Handle HandleOfLParam(LParam v) {
  return static_cast<Handle>(static_cast<std::uintptr_t>(v));
}
// A window procedure's result carrying a brush (WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC).
constexpr LResult AsLResult(Hbrush b) {
  return static_cast<LResult>(static_cast<std::uintptr_t>(b));
}

constexpr std::uint16_t LoWord(std::uintptr_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
constexpr std::uint16_t HiWord(std::uintptr_t v) {
  return static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
}
// MAKEWPARAM / MAKELPARAM.
constexpr WParam MakeWParam(std::uint16_t low, std::uint16_t high) {
  return WParam{low} | WParam{high} << 16;
}
constexpr LParam MakeLParam(std::uint16_t low, std::uint16_t high) {
  return static_cast<LParam>(std::uint32_t{low} | std::uint32_t{high} << 16);
}
// GET_X_LPARAM / GET_Y_LPARAM: the signed 16-bit coordinates of a mouse message.
constexpr int XOfLParam(LParam v) {
  return static_cast<std::int16_t>(LoWord(static_cast<std::uintptr_t>(v)));
}
constexpr int YOfLParam(LParam v) {
  return static_cast<std::int16_t>(HiWord(static_cast<std::uintptr_t>(v)));
}
// GET_WHEEL_DELTA_WPARAM: the signed wheel turn of WM_MOUSEWHEEL (±120 per notch).
constexpr int WheelDeltaOf(WParam v) { return static_cast<std::int16_t>(HiWord(v)); }

// MSG: one message of a thread's queue, as the message loops read it.
struct Msg {
  ::vls::platform::Hwnd Hwnd{};
  std::uint32_t Message = 0;
  ::vls::platform::WParam WParam = 0;
  ::vls::platform::LParam LParam = 0;
  std::uint32_t Time = 0;  // milliseconds of the facility's clock
  std::int32_t PtX = 0;    // the cursor in screen coordinates when the message was queued
  std::int32_t PtY = 0;
  std::uint32_t Private = 0;
};

// RECT: left, top, right, bottom (right and bottom excluded).
struct WinRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  constexpr std::int32_t Width() const { return Right - Left; }
  constexpr std::int32_t Height() const { return Bottom - Top; }
  friend constexpr bool operator==(const WinRect&, const WinRect&) = default;
};

// POINT.
struct WinPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend constexpr bool operator==(const WinPoint&, const WinPoint&) = default;
};

// PAINTSTRUCT, filled by BeginPaint.
struct PaintStruct {
  ::vls::platform::Hdc Hdc{};
  std::int32_t Erase = 0;
  WinRect Paint;  // the update region's bounds, client coordinates
  std::int32_t Restore = 0;
  std::int32_t IncUpdate = 0;
  std::uint8_t Reserved[32] = {};
};

// DRAWITEMSTRUCT: the LParam of WM_DRAWITEM, sent by an owner-drawn control to its parent.
struct DrawItemStruct {
  std::uint32_t CtlType = 0;  // kOdtButton
  std::uint32_t CtlID = 0;
  std::uint32_t ItemID = 0;
  std::uint32_t ItemAction = 0;  // kOdaDrawEntire, kOdaSelect, kOdaFocus
  std::uint32_t ItemState = 0;   // kOds* bits
  ::vls::platform::Hwnd HwndItem{};
  ::vls::platform::Hdc Hdc{};
  WinRect RcItem;  // the control's client rectangle
  std::uintptr_t ItemData = 0;
};

// CREATESTRUCTW: the LParam of WM_NCCREATE and WM_CREATE. The text fields point to the
// UTF-16 strings given to CreateWindowEx (valid for the message's duration).
struct CreateStruct {
  std::intptr_t CreateParams = 0;  // CreateWindowEx's last argument
  ::vls::platform::Hinstance Instance{};
  ::vls::platform::Hmenu Menu{};  // a child's control id, as on Windows
  ::vls::platform::Hwnd Parent{};
  std::int32_t Cy = 0;
  std::int32_t Cx = 0;
  std::int32_t Y = 0;
  std::int32_t X = 0;
  std::int32_t Style = 0;
  const char16_t* Name = nullptr;
  const char16_t* Class = nullptr;
  std::uint32_t ExStyle = 0;
};

// WINDOWPOS: the LParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
struct WindowPos {
  ::vls::platform::Hwnd Hwnd{};
  ::vls::platform::Hwnd InsertAfter{};
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Cx = 0;
  std::int32_t Cy = 0;
  std::uint32_t Flags = 0;  // kSwp* bits
};

// TRACKMOUSEEVENT.
struct TrackMouseEvent {
  std::uint32_t Size = sizeof(TrackMouseEvent);
  std::uint32_t Flags = 0;  // kTmeLeave
  ::vls::platform::Hwnd Hwnd{};
  std::uint32_t HoverTime = 0;
};

// BITMAPINFOHEADER (the header of a BITMAPINFO without a colour table).
struct BitmapInfoHeader {
  std::uint32_t Size = sizeof(BitmapInfoHeader);
  std::int32_t Width = 0;
  std::int32_t Height = 0;  // negative: rows top-down
  std::uint16_t Planes = 1;
  std::uint16_t BitCount = 32;
  std::uint32_t Compression = 0;  // BI_RGB
  std::uint32_t SizeImage = 0;
  std::int32_t XPelsPerMeter = 0;
  std::int32_t YPelsPerMeter = 0;
  std::uint32_t ClrUsed = 0;
  std::uint32_t ClrImportant = 0;
};

// TEXTMETRICW, in pixels of the DC's font.
struct TextMetric {
  std::int32_t Height = 0;  // ascent + descent
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  std::int32_t InternalLeading = 0;
  std::int32_t ExternalLeading = 0;
  std::int32_t AveCharWidth = 0;
  std::int32_t MaxCharWidth = 0;
  std::int32_t Weight = 0;
  std::int32_t Overhang = 0;
  std::int32_t DigitizedAspectX = 0;
  std::int32_t DigitizedAspectY = 0;
  char16_t FirstChar = 0;
  char16_t LastChar = 0;
  char16_t DefaultChar = 0;
  char16_t BreakChar = 0;
  std::uint8_t Italic = 0;
  std::uint8_t Underlined = 0;
  std::uint8_t StruckOut = 0;
  std::uint8_t PitchAndFamily = 0;
  std::uint8_t CharSet = 0;
};

// TRIVERTEX: a corner of a gradient; channels are 16-bit (the 8-bit value << 8).
struct TriVertex {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::uint16_t Red = 0;
  std::uint16_t Green = 0;
  std::uint16_t Blue = 0;
  std::uint16_t Alpha = 0;
};

// GRADIENT_RECT: indices of two TriVertex, the upper-left and the lower-right corner.
struct GradientRect {
  std::uint32_t UpperLeft = 0;
  std::uint32_t LowerRight = 0;
};

// The Windows x64 sizes, which the Win32 backend also checks against its headers.
static_assert(sizeof(void*) == 8, "the records mirror the 64-bit Windows layout");
static_assert(sizeof(Msg) == 48 && offsetof(Msg, Time) == 32 && offsetof(Msg, PtX) == 36);
static_assert(sizeof(PaintStruct) == 72);
static_assert(sizeof(DrawItemStruct) == 64 && offsetof(DrawItemStruct, HwndItem) == 24 &&
              offsetof(DrawItemStruct, RcItem) == 40);
static_assert(sizeof(CreateStruct) == 80);
static_assert(sizeof(WindowPos) == 40);
static_assert(sizeof(TrackMouseEvent) == 24);
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(TextMetric) == 60);
static_assert(sizeof(TriVertex) == 16);

}  // namespace vls::platform
