// Drawing on device contexts, at the level of the gdi32 calls the program makes: memory DCs and
// bitmaps, the transfer of a 32-bit top-down canvas, BitBlt, solid and gradient fills, clipping,
// fonts and text. Text is UTF-8 at this interface (the backends convert; lengths and limits
// count UTF-16 units where Windows does).
//
// DCs come from UserInterface (GetDC, BeginPaint) or from CreateCompatibleDC. A DC is used on one
// thread at a time: a window's DC on the window's thread; the screen DC (GetDC with no window)
// from any thread, each caller with its own. Fonts, brushes and bitmaps may be made and deleted
// on any thread; an object selected into a DC must not be deleted while it is selected.
//
// Colours are COLORREF values: R | G << 8 | B << 16.
//
// Text as Windows draws it: a font's size is its em height in pixels when the height is
// negative (the cell height when positive); DrawText lays text out in the rectangle with the
// kDt* flags (lines broken at "\r\n", "\n" or "\r"; DT_WORDBREAK breaks at spaces, a word wider
// than the line overflows; DT_VCENTER with DT_SINGLELINE only; DT_END_ELLIPSIS ends a line that
// does not fit with "..."; without DT_NOPREFIX "&x" underlines x), clipped to the rectangle,
// anti-aliased; a character the font lacks is drawn from another face that has it. DT_CALCRECT
// measures instead of drawing. The Linux backend draws text in grayscale; Windows in ClearType.
//
// Failures leave the drawing undone, as GDI does; the calls that make objects answer none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/ui_types.hpp"

#ifdef _WIN32
#undef CreateFont
#undef GetTextMetrics
#undef GetTextFace
#undef DrawText
#endif

namespace vls::platform {

// CreateFontW's arguments.
struct FontRequest {
  std::int32_t Height = 0;  // negative: the em height in pixels
  std::int32_t Width = 0;
  std::int32_t Escapement = 0;
  std::int32_t Orientation = 0;
  std::int32_t Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  std::uint32_t CharSet = kDefaultCharset;
  std::uint32_t OutPrecision = kOutDefaultPrecis;
  std::uint32_t ClipPrecision = kClipDefaultPrecis;
  std::uint32_t Quality = kClearTypeQuality;
  std::uint32_t PitchAndFamily = 0;
  std::string Face;
};

class Gdi {
 public:
  virtual ~Gdi() = default;

  // Whether GradientFill (msimg32) can be found.
  virtual bool HasGradientFill() = 0;

  virtual Hdc CreateCompatibleDC(Hdc dc) = 0;
  virtual bool DeleteDC(Hdc dc) = 0;
  virtual Hbitmap CreateCompatibleBitmap(Hdc dc, std::int32_t w, std::int32_t h) = 0;
  virtual int GetDeviceCaps(Hdc dc, int index) = 0;  // kLogPixelsX / kLogPixelsY

  // SelectObject, by kind of object: the previous one of that kind.
  virtual Hbitmap SelectBitmap(Hdc dc, Hbitmap b) = 0;
  virtual Hfont SelectFont(Hdc dc, Hfont f) = 0;
  virtual bool DeleteBitmap(Hbitmap b) = 0;
  virtual bool DeleteFont(Hfont f) = 0;
  virtual bool DeleteBrush(Hbrush b) = 0;

  // SetDIBitsToDevice of a top-down 32-bit BI_RGB picture (bytes B, G, R, X per pixel, rows of
  // 4 × width bytes): the lines [start_scan, start_scan + lines) of the source, from
  // (src_x, src_y), to (x, y) of the DC; the number of lines set.
  virtual int SetDIBitsToDevice(Hdc dc, std::int32_t x, std::int32_t y, std::uint32_t w,
                                std::uint32_t h, std::int32_t src_x, std::int32_t src_y,
                                std::uint32_t start_scan, std::uint32_t lines, const void* bits,
                                const BitmapInfoHeader& info, std::uint32_t usage) = 0;
  virtual bool BitBlt(Hdc dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                      Hdc src, std::int32_t src_x, std::int32_t src_y, std::uint32_t rop) = 0;

  virtual Hbrush CreateSolidBrush(std::uint32_t colorref) = 0;
  // GetStockObject: kWhiteBrush, kNullBrush; kBlackPen (a DC's first pen), kNullPen. Stock
  // objects are never deleted; an unknown index gives none.
  virtual Hbrush GetStockBrush(int index) = 0;
  virtual Hpen GetStockPen(int index) = 0;
  // SelectObject of a brush or a pen: the previous one (a DC starts with the white brush and
  // the black pen).
  virtual Hbrush SelectBrush(Hdc dc, Hbrush b) = 0;
  virtual Hpen SelectPen(Hdc dc, Hpen p) = 0;
  // An ellipse, or a rectangle with corners of ellipses corner_w x corner_h, in (left, top,
  // right, bottom), filled with the DC's brush and outlined with its pen (one pixel wide); as
  // GDI draws them, the shape covers [left, right - 1] x [top, bottom - 1], so a caller wanting
  // a filled box of w x h without outline passes right = left + w + 1.
  virtual bool Ellipse(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                       std::int32_t bottom) = 0;
  virtual bool RoundRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom, std::int32_t corner_w, std::int32_t corner_h) = 0;
  // DrawIconEx with kDiNormal: the icon scaled to w x h at (x, y), blended by its alpha.
  virtual bool DrawIconEx(Hdc dc, std::int32_t x, std::int32_t y, Hicon icon, std::int32_t w,
                          std::int32_t h, std::uint32_t flags) = 0;
  virtual int FillRect(Hdc dc, const WinRect& r, Hbrush b) = 0;
  virtual bool GradientFill(Hdc dc, std::span<const TriVertex> vertices,
                            std::span<const GradientRect> rects, std::uint32_t mode) = 0;

  virtual int SetBkMode(Hdc dc, int mode) = 0;                           // the previous mode
  virtual std::uint32_t SetBkColor(Hdc dc, std::uint32_t colorref) = 0;  // the previous colour
  virtual std::uint32_t SetTextColor(Hdc dc, std::uint32_t colorref) = 0;

  virtual int SaveDC(Hdc dc) = 0;  // the saved state's number, 0 on failure
  virtual bool RestoreDC(Hdc dc, int saved) = 0;
  virtual int IntersectClipRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                                std::int32_t bottom) = 0;

  virtual Hfont CreateFont(const FontRequest& f) = 0;
  virtual bool GetTextMetrics(Hdc dc, TextMetric& m) = 0;
  // The face name of the DC's font as the system matched it (at most 63 UTF-16 units).
  virtual std::string GetTextFace(Hdc dc) = 0;
  // The height of the text drawn (or measured, with kDtCalcRect, which sets r's right and
  // bottom), 0 on failure.
  virtual int DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) = 0;
};

}  // namespace vls::platform
