// The Win32 GDI backend on memory DCs (no window needed: these run headless too).
#include <windows.h>
//
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/internal/platform/windows/gdi_windows.hpp"
#include "agent/internal/platform/windows/system_library.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"

namespace vls::platform {
namespace {

// Packs a colour as GDI's COLORREF does, with red in the low byte: ColorRef(0x30, 0x20, 0x10) is
// 0x00102030. Picture bytes run the other way, blue first.
constexpr std::uint32_t ColorRef(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r | g << 8 | b << 16;
}

// A memory DC with a bitmap of the screen's format selected into it.
class Surface {
 public:
  // The bitmap is made compatible with the screen and not with dc_: a new memory DC holds a
  // one-pixel monochrome bitmap, and a bitmap made from it would be monochrome too.
  Surface(UserInterface& ui, Gdi& gdi, int w, int h) : gdi_(gdi) {
    const Hdc screen = ui.GetDC(Hwnd{});
    dc_ = gdi.CreateCompatibleDC(screen);
    bitmap_ = gdi.CreateCompatibleBitmap(screen, w, h);
    ui.ReleaseDC(Hwnd{}, screen);
    // The bitmap selected out is kept, because the destructor has to put it back.
    previous_ = gdi.SelectBitmap(dc_, bitmap_);
  }
  // The order matters: GDI doesn't delete a bitmap while it is selected into a DC, so the first
  // one goes back in before bitmap_ and then the DC are deleted.
  ~Surface() {
    gdi_.SelectBitmap(dc_, previous_);
    gdi_.DeleteBitmap(bitmap_);
    gdi_.DeleteDC(dc_);
  }
  // A copy would delete the same DC and bitmap a second time.
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  Hdc dc() const { return dc_; }
  // Tests assert this before drawing, since the constructor can't report a failure; an empty
  // previous_ means that the selection itself failed.
  bool ok() const { return dc_ != Hdc{} && bitmap_ != Hbitmap{} && previous_ != Hbitmap{}; }

 private:
  // Not owned: the Gdi must outlive the surface, as the fixture's does for surfaces local to a
  // test body.
  Gdi& gdi_;
  Hdc dc_{};
  Hbitmap bitmap_{};
  Hbitmap previous_{};
};

class WindowsGdiTest : public ::testing::Test {
 protected:
  std::shared_ptr<UserInterface> ui_ = NewWindowsUserInterface();
  std::shared_ptr<Gdi> gdi_ = NewWindowsGdi();
};

TEST_F(WindowsGdiTest, GradientFillIsThereWhenTheSystemHasIt) {
  void (*found)() = nullptr;
  // Looks the export up directly, so the test holds both on systems that have the function and on
  // those that don't.
  Bind(SystemLibrary(L"msimg32.dll"), "GradientFill", found);
  EXPECT_EQ(gdi_->HasGradientFill(), found != nullptr);
}

TEST_F(WindowsGdiTest, ATopDownPictureGoesThroughMemoryDCs) {
  Surface source(*ui_, *gdi_, 3, 2);
  Surface copy(*ui_, *gdi_, 3, 2);
  ASSERT_TRUE(source.ok() && copy.ok());
  // B, G, R, X per pixel; the first row is the top one.
  const std::array<std::uint8_t, 24> bits = {
      0x00, 0x00, 0xFF, 0, 0x00, 0xFF, 0x00, 0, 0xFF, 0x00, 0x00, 0,
      0x10, 0x20, 0x30, 0, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x00, 0x00, 0,
  };
  BitmapInfoHeader info;
  info.Width = 3;
  // A negative height marks the rows as running from the top down; with +2 the first row of bits
  // would land at the bottom.
  info.Height = -2;
  // The result is the number of scan lines set, here both of them. Each row is 3 pixels of 4
  // bytes, 12 in all, so it needs no padding.
  EXPECT_EQ(gdi_->SetDIBitsToDevice(source.dc(), 0, 0, 3, 2, 0, 0, 0, 2, bits.data(), info,
                                    kDibRgbColors),
            2);
  ASSERT_TRUE(gdi_->BitBlt(copy.dc(), 0, 0, 3, 2, source.dc(), 0, 0, kSrcCopy));
  const std::vector<std::uint32_t> expected = {
      ColorRef(0xFF, 0, 0),       ColorRef(0, 0xFF, 0),       ColorRef(0, 0, 0xFF),
      ColorRef(0x30, 0x20, 0x10), ColorRef(0xFF, 0xFF, 0xFF), ColorRef(0, 0, 0),
  };
  // Walks the pixels row by row: i = 4 is x = 1, y = 1, the white one. Reading from the copy
  // checks SetDIBitsToDevice and BitBlt together.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(PixelForTests(copy.dc(), i % 3, i / 3), expected[i]) << i;
  }
}

TEST_F(WindowsGdiTest, FillsHonourTheClipUntilRestored) {
  Surface s(*ui_, *gdi_, 8, 2);
  ASSERT_TRUE(s.ok());
  const Hbrush white = gdi_->CreateSolidBrush(ColorRef(0xFF, 0xFF, 0xFF));
  const Hbrush teal = gdi_->CreateSolidBrush(ColorRef(0x00, 0x80, 0x80));
  ASSERT_NE(white, Hbrush{});
  EXPECT_NE(gdi_->FillRect(s.dc(), WinRect{0, 0, 8, 2}, white), 0);

  const int saved = gdi_->SaveDC(s.dc());
  ASSERT_NE(saved, 0);
  // The right edge is exclusive: columns 0 to 3 stay drawable, so the fill of all 8 columns turns
  // column 3 teal and leaves column 4 white.
  EXPECT_NE(gdi_->IntersectClipRect(s.dc(), 0, 0, 4, 2), 0);  // ERROR is 0
  gdi_->FillRect(s.dc(), WinRect{0, 0, 8, 2}, teal);
  EXPECT_EQ(PixelForTests(s.dc(), 3, 1), ColorRef(0x00, 0x80, 0x80));
  EXPECT_EQ(PixelForTests(s.dc(), 4, 1), ColorRef(0xFF, 0xFF, 0xFF));

  // Restoring the saved state drops the narrower clip, so the same fill now reaches column 7.
  ASSERT_TRUE(gdi_->RestoreDC(s.dc(), saved));
  gdi_->FillRect(s.dc(), WinRect{0, 0, 8, 2}, teal);
  EXPECT_EQ(PixelForTests(s.dc(), 7, 1), ColorRef(0x00, 0x80, 0x80));
  EXPECT_TRUE(gdi_->DeleteBrush(white));
  EXPECT_TRUE(gdi_->DeleteBrush(teal));
}

TEST_F(WindowsGdiTest, ShapesAreFilledWithTheSelectedBrush) {
  Surface s(*ui_, *gdi_, 12, 12);
  ASSERT_TRUE(s.ok());
  const Hbrush white = gdi_->GetStockBrush(kWhiteBrush);
  const Hbrush red = gdi_->CreateSolidBrush(ColorRef(0xFF, 0x00, 0x00));
  ASSERT_NE(white, Hbrush{});
  ASSERT_NE(red, Hbrush{});
  gdi_->FillRect(s.dc(), WinRect{0, 0, 12, 12}, white);
  // The null pen leaves out the outline, so that the brush alone colours the pixels checked below.
  const Hpen old_pen = gdi_->SelectPen(s.dc(), gdi_->GetStockPen(kNullPen));
  const Hbrush old_brush = gdi_->SelectBrush(s.dc(), red);
  ASSERT_NE(old_pen, Hpen{});
  ASSERT_NE(old_brush, Hbrush{});
  // A disc in the box (0, 0, 10, 10): filled inside, the corners left.
  ASSERT_TRUE(gdi_->Ellipse(s.dc(), 0, 0, 10, 10));
  EXPECT_EQ(PixelForTests(s.dc(), 4, 4), ColorRef(0xFF, 0x00, 0x00));
  EXPECT_EQ(PixelForTests(s.dc(), 0, 0), ColorRef(0xFF, 0xFF, 0xFF));
  // Wipes the disc first; its red pixels would otherwise pass for those of the rounded rectangle.
  gdi_->FillRect(s.dc(), WinRect{0, 0, 12, 12}, white);
  // Corner ellipses 6 wide round off about 3 columns at each end, so (5, 0) lies on the straight
  // top edge while (0, 0) falls outside the curve.
  ASSERT_TRUE(gdi_->RoundRect(s.dc(), 0, 0, 11, 11, 6, 6));
  EXPECT_EQ(PixelForTests(s.dc(), 5, 0), ColorRef(0xFF, 0x00, 0x00));
  EXPECT_EQ(PixelForTests(s.dc(), 0, 0), ColorRef(0xFF, 0xFF, 0xFF));
  // The red brush must leave the DC before it is deleted. The white one is a stock object and is
  // not deleted.
  gdi_->SelectBrush(s.dc(), old_brush);
  gdi_->SelectPen(s.dc(), old_pen);
  EXPECT_TRUE(gdi_->DeleteBrush(red));
}

TEST_F(WindowsGdiTest, AHorizontalGradientGoesFromItsLeftColourToItsRight) {
  if (!gdi_->HasGradientFill()) GTEST_SKIP() << "msimg32 has no GradientFill here";
  Surface s(*ui_, *gdi_, 64, 1);
  ASSERT_TRUE(s.ok());
  // Vertex channels have 16 bits with the intensity in the high byte, so 0xFF00 is full strength.
  // The second corner is exclusive, like the right and bottom of a rectangle.
  const std::array<TriVertex, 2> corners = {
      TriVertex{0, 0, 0xFF00, 0, 0, 0},
      TriVertex{64, 1, 0, 0, 0xFF00, 0},
  };
  // Indices into corners: the upper left vertex, then the lower right one.
  const std::array<GradientRect, 1> rect = {GradientRect{0, 1}};
  ASSERT_TRUE(gdi_->GradientFill(s.dc(), corners, rect, kGradientFillRectH));
  const std::uint32_t left = PixelForTests(s.dc(), 0, 0);
  const std::uint32_t right = PixelForTests(s.dc(), 63, 0);
  // Bounds instead of exact values leave room for rounding. At x = 63 of 64, blue is about 63/64
  // of 0xFF00, or 0xFB in its high byte, and red about 0x03.
  EXPECT_GE(left & 0xFF, 0xF0u) << std::hex << left;  // red
  // Equal only if the high half of the blue byte is zero, that is, if blue is at most 0x0F.
  EXPECT_EQ(left >> 16 & 0xFF, left >> 16 & 0x0F) << std::hex << left;
  EXPECT_GE(right >> 16 & 0xFF, 0xF0u) << std::hex << right;  // blue
  EXPECT_LE(right & 0xFF, 0x0Fu) << std::hex << right;
}

TEST_F(WindowsGdiTest, TextIsMeasuredInLinesOfTheFontsHeight) {
  Surface s(*ui_, *gdi_, 200, 40);
  ASSERT_TRUE(s.ok());
  FontRequest request;
  // A negative height asks for the height of the characters without internal leading, so the line
  // height measured below may exceed 16 but not fall short of it.
  request.Height = -16;
  request.Face = "Tahoma";
  const Hfont font = gdi_->CreateFont(request);
  ASSERT_NE(font, Hfont{});
  const Hfont previous = gdi_->SelectFont(s.dc(), font);
  EXPECT_NE(previous, Hfont{});  // the DC's default font
  TextMetric metric;
  ASSERT_TRUE(gdi_->GetTextMetrics(s.dc(), metric));
  EXPECT_GE(metric.Height, 16);
  EXPECT_EQ(metric.Height, metric.Ascent + metric.Descent);
  EXPECT_FALSE(gdi_->GetTextFace(s.dc()).empty());

  WinRect one{10, 5, 10, 5};
  // With kDtCalcRect nothing is drawn: the rectangle is resized to the text and the height
  // returned. The origin (10, 5) shows that the edges are moved from there, and the non-ASCII
  // characters go through the UTF-8 conversion.
  EXPECT_EQ(gdi_->DrawText(s.dc(), "Demande envoyée ✓", one, kDtCalcRect | kDtSingleLine),
            metric.Height);
  EXPECT_GT(one.Right, 10 + 40);
  EXPECT_EQ(one.Bottom, 5 + metric.Height);
  EXPECT_EQ(one.Left, 10);

  WinRect two{0, 0, 0, 0};
  // Without kDtSingleLine the CR LF pair breaks the line, giving two line heights.
  EXPECT_EQ(gdi_->DrawText(s.dc(), "Deux\r\nlignes", two, kDtCalcRect), 2 * metric.Height);
  EXPECT_EQ(two.Bottom, 2 * metric.Height);

  // Drawn, not measured: dark text appears on the white ground.
  const Hbrush white = gdi_->CreateSolidBrush(ColorRef(0xFF, 0xFF, 0xFF));
  gdi_->FillRect(s.dc(), WinRect{0, 0, 200, 40}, white);
  gdi_->SetBkMode(s.dc(), kTransparent);
  gdi_->SetTextColor(s.dc(), ColorRef(0, 0, 0));
  WinRect box{0, 0, 200, 40};
  EXPECT_EQ(gdi_->DrawText(s.dc(), "Bonjour", box, kDtLeft | kDtSingleLine), metric.Height);
  int dark = 0;
  for (int y = 0; y < metric.Height; ++y) {
    // Counts pixels whose red byte is below half. Some are expected, not an exact number, because
    // glyph shapes and smoothing vary between systems.
    for (int x = 0; x < 100; ++x) dark += (PixelForTests(s.dc(), x, y) & 0xFF) < 0x80;
  }
  EXPECT_GT(dark, 10);

  // Selecting returns the font that leaves the DC, which proves ours was in use until now and
  // frees it for deletion.
  EXPECT_EQ(gdi_->SelectFont(s.dc(), previous), font);
  EXPECT_TRUE(gdi_->DeleteFont(font));
  EXPECT_TRUE(gdi_->DeleteBrush(white));
}

}  // namespace
}  // namespace vls::platform
