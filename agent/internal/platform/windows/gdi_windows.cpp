/*
 * Forwards the drawing calls of the Gdi interface to the function table of Ui(), converting
 * handles and records to their native types on the way in and handles back on the way out. The
 * class keeps no state: selected objects, colours and clipping live in the device context. A
 * caller selects an object, keeps the previous one that comes back, draws, selects the previous
 * one again and then deletes its own.
 */
#include "agent/internal/platform/windows/gdi_windows.hpp"

#include <windows.h>

#include <cwchar>
#include <string>

#include "agent/internal/platform/windows/ui_functions_windows.hpp"
#include "agent/internal/platform/windows/ui_records_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

HDC Native(Hdc dc) { return ToNative<HDC>(dc); }

// SelectObject of an object of the kind `Handle`: the previous one of that kind.
template <typename Handle>
Handle Select(Hdc dc, Handle object) {
  // SelectObject takes several kinds of object and returns the one of the same kind that it
  // replaced, so the result fits the type of the argument.
  return FromNative<Handle>(Ui().SelectObject(Native(dc), ToNative<HGDIOBJ>(object)));
}

// An object still selected into a device context has to be selected out first.
template <typename Handle>
bool Delete(Handle object) {
  return Ui().DeleteObject(ToNative<HGDIOBJ>(object));
}

class WindowsGdi final : public Gdi {
 public:
  // The one entry that may be missing: the other methods call through the table unchecked.
  bool HasGradientFill() override { return Ui().GradientFill != nullptr; }

  // A null dc gives one compatible with the screen. The new context holds a 1 by 1 monochrome
  // bitmap until another is selected, so select a bitmap before drawing.
  Hdc CreateCompatibleDC(Hdc dc) override {
    return FromNative<Hdc>(Ui().CreateCompatibleDC(Native(dc)));
  }
  bool DeleteDC(Hdc dc) override { return Ui().DeleteDC(Native(dc)); }
  // Pass the window's or screen's dc. A fresh memory dc still holds its monochrome bitmap, and the
  // result would be monochrome as well.
  Hbitmap CreateCompatibleBitmap(Hdc dc, std::int32_t w, std::int32_t h) override {
    return FromNative<Hbitmap>(Ui().CreateCompatibleBitmap(Native(dc), w, h));
  }
  int GetDeviceCaps(Hdc dc, int index) override { return Ui().GetDeviceCaps(Native(dc), index); }

  Hbitmap SelectBitmap(Hdc dc, Hbitmap b) override { return Select(dc, b); }
  Hfont SelectFont(Hdc dc, Hfont f) override { return Select(dc, f); }
  bool DeleteBitmap(Hbitmap b) override { return Delete(b); }
  bool DeleteFont(Hfont f) override { return Delete(f); }
  bool DeleteBrush(Hbrush b) override { return Delete(b); }

  // Copies without scaling and returns the number of scan lines set, 0 on failure.
  int SetDIBitsToDevice(Hdc dc, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                        std::int32_t src_x, std::int32_t src_y, std::uint32_t start_scan,
                        std::uint32_t lines, const void* bits, const BitmapInfoHeader& info,
                        std::uint32_t usage) override {
    // A BITMAPINFO without a colour table is its header alone (32 bits per pixel, BI_RGB).
    return Ui().SetDIBitsToDevice(Native(dc), x, y, w, h, src_x, src_y, start_scan, lines, bits,
                                  reinterpret_cast<const BITMAPINFO*>(&info), usage);
  }
  bool BitBlt(Hdc dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc src,
              std::int32_t src_x, std::int32_t src_y, std::uint32_t rop) override {
    return Ui().BitBlt(Native(dst), x, y, w, h, Native(src), src_x, src_y, rop);
  }

  // The colour is 0x00bbggrr, red in the low byte: 0x000000FF is pure red. The caller owns the
  // brush and frees it with DeleteBrush.
  Hbrush CreateSolidBrush(std::uint32_t colorref) override {
    return FromNative<Hbrush>(Ui().CreateSolidBrush(colorref));
  }
  Hbrush GetStockBrush(int index) override {
    // GetStockObject has one numbering for brushes, pens and fonts, so an index of another kind
    // would come back under the wrong handle type. Other indexes give an empty handle.
    if (index != kWhiteBrush && index != kNullBrush) return Hbrush{};
    return FromNative<Hbrush>(Ui().GetStockObject(index));
  }
  Hpen GetStockPen(int index) override {
    // The same guard for pens.
    if (index != kBlackPen && index != kNullPen) return Hpen{};
    return FromNative<Hpen>(Ui().GetStockObject(index));
  }
  Hbrush SelectBrush(Hdc dc, Hbrush b) override { return Select(dc, b); }
  Hpen SelectPen(Hdc dc, Hpen p) override { return Select(dc, p); }
  bool Ellipse(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom) override {
    return Ui().Ellipse(Native(dc), left, top, right, bottom);
  }
  // The corner sizes are the full width and height of the corner ellipse, not radii: 8 and 8 round
  // each corner with a radius of 4.
  bool RoundRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom, std::int32_t corner_w, std::int32_t corner_h) override {
    return Ui().RoundRect(Native(dc), left, top, right, bottom, corner_w, corner_h);
  }
  bool DrawIconEx(Hdc dc, std::int32_t x, std::int32_t y, Hicon icon, std::int32_t w,
                  std::int32_t h, std::uint32_t flags) override {
    // Frame 0 and no background brush: the icon is drawn straight onto the dc.
    return Ui().DrawIconEx(Native(dc), x, y, ToNative<HICON>(icon), w, h, 0, nullptr, flags);
  }
  // The right and bottom edges are left out: a rectangle from 0,0 to 10,10 fills the pixels 0 to 9
  // in both directions.
  int FillRect(Hdc dc, const WinRect& r, Hbrush b) override {
    return Ui().FillRect(Native(dc), AsNative<RECT>(r), ToNative<HBRUSH>(b));
  }
  // Each rect holds two indexes into vertices, which must lie within that span. The mode has to be
  // a rectangle one, since the triangle mode reads three indexes per element.
  bool GradientFill(Hdc dc, std::span<const TriVertex> vertices,
                    std::span<const GradientRect> rects, std::uint32_t mode) override {
    const UiFunctions& ui = Ui();
    if (ui.GradientFill == nullptr) return false;
    // GradientFill reads both arrays only; its prototype is not const.
    return ui.GradientFill(
        Native(dc), const_cast<TRIVERTEX*>(reinterpret_cast<const TRIVERTEX*>(vertices.data())),
        static_cast<ULONG>(vertices.size()), const_cast<GradientRect*>(rects.data()),
        static_cast<ULONG>(rects.size()), mode);
  }

  int SetBkMode(Hdc dc, int mode) override { return Ui().SetBkMode(Native(dc), mode); }
  // Returns the previous colour, or CLR_INVALID on failure, as SetTextColor does.
  std::uint32_t SetBkColor(Hdc dc, std::uint32_t colorref) override {
    return Ui().SetBkColor(Native(dc), colorref);
  }
  std::uint32_t SetTextColor(Hdc dc, std::uint32_t colorref) override {
    return Ui().SetTextColor(Native(dc), colorref);
  }

  // The result names the saved state for RestoreDC; 0 means failure.
  int SaveDC(Hdc dc) override { return Ui().SaveDC(Native(dc)); }
  // A positive value is one from SaveDC, a negative one counts back, so -1 is the latest state.
  // States saved after the restored one are dropped.
  bool RestoreDC(Hdc dc, int saved) override { return Ui().RestoreDC(Native(dc), saved); }
  // Can only shrink the clipping region. To widen it again, save the dc before and restore it
  // afterwards.
  int IntersectClipRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) override {
    return Ui().IntersectClipRect(Native(dc), left, top, right, bottom);
  }

  // A negative Height asks for a character height, a positive one for a cell height. The converted
  // face name is a temporary that lives until CreateFontW returns.
  Hfont CreateFont(const FontRequest& f) override {
    return FromNative<Hfont>(Ui().CreateFontW(f.Height, f.Width, f.Escapement, f.Orientation,
                                              f.Weight, f.Italic, f.Underline, f.StrikeOut,
                                              f.CharSet, f.OutPrecision, f.ClipPrecision, f.Quality,
                                              f.PitchAndFamily, Wide(f.Face).c_str()));
  }
  bool GetTextMetrics(Hdc dc, TextMetric& m) override {
    return Ui().GetTextMetricsW(Native(dc), AsNative<TEXTMETRICW>(m));
  }
  std::string GetTextFace(Hdc dc) override {
    // At most 63 units and the null character, as the interface says (a face name of Windows
    // has at most 31).
    constexpr int kUnits = 64;
    wchar_t face[kUnits] = {};
    if (Ui().GetTextFaceW(Native(dc), kUnits, face) <= 0) return {};
    // The length is measured up to the first NUL, not taken from the call's result, so no
    // terminator gets into the string.
    return Narrow(std::wstring_view(face, wcsnlen(face, kUnits)));
  }
  // With DT_CALCRECT nothing is drawn and r receives the measured size, which is why it is not
  // const.
  int DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) override {
    std::wstring wide = Wide(text);
    // The count is in UTF-16 units of the converted text, which can differ from text.size().
    return Ui().DrawTextW(Native(dc), wide.data(), static_cast<int>(wide.size()), AsNative<RECT>(r),
                          format);
  }
};

}  // namespace

std::shared_ptr<Gdi> NewWindowsGdi() { return std::make_shared<WindowsGdi>(); }

}  // namespace vls::platform
