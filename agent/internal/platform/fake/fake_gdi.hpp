// A Gdi for tests that draws nothing: it records every call in its FakeUiLog (shared with the
// FakeUserInterface made over it), keeps a table of its DCs, fonts, bitmaps and brushes, and
// answers as a small, predictable system would:
// - memory bitmaps keep the bytes SetDIBitsToDevice copied into them, and every transfer is
//   kept with its header and bytes;
// - faces are scripted: GetTextFace answers a font's face, spelt as installed, when
//   InstallFace named it (compared without regard to case), else kFakeDefaultFace;
// - text is laid out by LayOutFakeText (7 px per UTF-16 unit); a font of negative height h has
//   a line height of |h| + 3, one of positive height h a line height of h, the DCs' initial
//   font one of kFakeStockLineHeight; GetTextMetrics gives that line height as tmHeight;
// - a DC starts with a stock font and a stock 1 x 1 bitmap selected, black text, a white
//   background, opaque background mode.
//
// Handles of every kind (and the windows of FakeUserInterface) come from one counter, so no two
// objects share a number in the record.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/fake/fake_ui_log.hpp"
#include "agent/internal/platform/gdi.hpp"

namespace vls::platform {

inline constexpr std::string_view kFakeDefaultFace = "DejaVu Sans";
inline constexpr int kFakeStockLineHeight = 16;

class FakeGdi final : public Gdi {
 public:
  explicit FakeGdi(std::shared_ptr<FakeUiLog> log = std::make_shared<FakeUiLog>());
  ~FakeGdi() override;

  FakeUiLog& Log() { return *log_; }
  const std::shared_ptr<FakeUiLog>& SharedLog() const { return log_; }

  // Scripting.
  void InstallFace(std::string face);
  void SetGradientFill(bool present);
  void SetLogPixels(int dpi);  // GetDeviceCaps of kLogPixelsX / kLogPixelsY; 96 at first

  // For FakeUserInterface: a new handle number, and the DCs of windows (none: the screen).
  std::uintptr_t NewHandle();
  Hdc OpenWindowDc(Hwnd window);
  bool CloseWindowDc(Hdc dc);

  // What was done.
  struct DibTransfer {
    Hdc Dc{};
    std::int32_t X = 0, Y = 0;
    std::uint32_t W = 0, H = 0;
    std::int32_t SrcX = 0, SrcY = 0;
    std::uint32_t StartScan = 0, Lines = 0;
    BitmapInfoHeader Info;
    std::uint32_t Usage = 0;
    std::vector<std::uint8_t> Bytes;  // the source's lines, 4 × |Width| bytes each
  };
  std::vector<DibTransfer> Transfers() const;
  // Each text DrawText drew (not measured), with the DC's state at that moment.
  struct DrawnText {
    Hdc Dc{};
    std::string Text;
    WinRect Rect;
    std::uint32_t Format = 0;
    Hfont Font{};
    std::uint32_t TextColor = 0;
    int BkMode = 0;
  };
  std::vector<DrawnText> Texts() const;
  std::optional<FontRequest> RequestOf(Hfont f) const;
  // A bitmap's bytes (B, G, R, X, rows top-down), kept after it is deleted.
  std::vector<std::uint8_t> BitmapBytes(Hbitmap b) const;
  Hfont SelectedFont(Hdc dc) const;
  std::uint32_t TextColorOf(Hdc dc) const;
  std::uint32_t BkColorOf(Hdc dc) const;
  // Objects made and not yet deleted: memory DCs, bitmaps (stock excluded), fonts, and window
  // DCs not released.
  int LiveMemoryDcs() const;
  int LiveBitmaps() const;
  int LiveFonts() const;
  int OpenWindowDcs() const;

  bool HasGradientFill() override;
  Hdc CreateCompatibleDC(Hdc dc) override;
  bool DeleteDC(Hdc dc) override;
  Hbitmap CreateCompatibleBitmap(Hdc dc, std::int32_t w, std::int32_t h) override;
  int GetDeviceCaps(Hdc dc, int index) override;
  Hbitmap SelectBitmap(Hdc dc, Hbitmap b) override;
  Hfont SelectFont(Hdc dc, Hfont f) override;
  bool DeleteBitmap(Hbitmap b) override;
  bool DeleteFont(Hfont f) override;
  bool DeleteBrush(Hbrush b) override;
  int SetDIBitsToDevice(Hdc dc, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                        std::int32_t src_x, std::int32_t src_y, std::uint32_t start_scan,
                        std::uint32_t lines, const void* bits, const BitmapInfoHeader& info,
                        std::uint32_t usage) override;
  bool BitBlt(Hdc dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc src,
              std::int32_t src_x, std::int32_t src_y, std::uint32_t rop) override;
  Hbrush CreateSolidBrush(std::uint32_t colorref) override;
  Hbrush GetStockBrush(int index) override;
  Hpen GetStockPen(int index) override;
  Hbrush SelectBrush(Hdc dc, Hbrush b) override;
  Hpen SelectPen(Hdc dc, Hpen p) override;
  bool Ellipse(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom) override;
  bool RoundRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom, std::int32_t corner_w, std::int32_t corner_h) override;
  bool DrawIconEx(Hdc dc, std::int32_t x, std::int32_t y, Hicon icon, std::int32_t w,
                  std::int32_t h, std::uint32_t flags) override;
  int FillRect(Hdc dc, const WinRect& r, Hbrush b) override;
  bool GradientFill(Hdc dc, std::span<const TriVertex> vertices,
                    std::span<const GradientRect> rects, std::uint32_t mode) override;
  int SetBkMode(Hdc dc, int mode) override;
  std::uint32_t SetBkColor(Hdc dc, std::uint32_t colorref) override;
  std::uint32_t SetTextColor(Hdc dc, std::uint32_t colorref) override;
  int SaveDC(Hdc dc) override;
  bool RestoreDC(Hdc dc, int saved) override;
  int IntersectClipRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) override;
  Hfont CreateFont(const FontRequest& f) override;
  bool GetTextMetrics(Hdc dc, TextMetric& m) override;
  std::string GetTextFace(Hdc dc) override;
  int DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) override;

  struct State;

 private:
  std::shared_ptr<FakeUiLog> log_;
  std::unique_ptr<State> state_;
};

}  // namespace vls::platform
