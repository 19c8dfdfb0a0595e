// Memory DCs of the X11 backend, with no display: bitmaps, transfers, fills, gradients, clips
// and the DC's saved states, read back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "agent/internal/platform/linux/ui/gdi_x11.hpp"
#include "agent/internal/platform/linux/ui/icon_images.hpp"

namespace vls::platform {
namespace {

// A top-down 32-bit picture of w x h whose pixel (x, y) is B = x, G = y, R = 0x80, X = 0xFF.
std::vector<std::uint8_t> Picture(int w, int h) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      bytes.insert(bytes.end(), {std::uint8_t(x), std::uint8_t(y), 0x80, 0xFF});
  }
  return bytes;
}

// The other fields keep their defaults, which SetDIBitsToDevice accepts; the refusal test starts
// from this header and spoils one field at a time.
BitmapInfoHeader TopDown(int w, int h) {
  BitmapInfoHeader info;
  info.Width = w;
  // In a DIB header a negative height means that the first row in memory is the top one; a
  // positive height makes SetDIBitsToDevice return 0 here.
  info.Height = -h;
  return info;
}

class MemoryDcTest : public testing::Test {
 protected:
  // A memory DC with a w x h bitmap selected.
  Hdc NewDc(int w, int h) {
    const Hdc dc = gdi_->CreateCompatibleDC(Hdc{});
    EXPECT_NE(dc, Hdc{});
    // Each call overwrites bitmap_, so a test that makes two DCs must copy the first handle before
    // the second call if it still needs that bitmap.
    bitmap_ = gdi_->CreateCompatibleBitmap(dc, w, h);
    EXPECT_NE(bitmap_, Hbitmap{});
    // SelectBitmap returns the bitmap it replaces. A new memory DC already holds a 1 x 1 one, so a
    // null result here means failure, not "nothing was selected".
    EXPECT_NE(gdi_->SelectBitmap(dc, bitmap_), Hbitmap{});
    return dc;
  }
  std::vector<std::uint8_t> Bits(Hbitmap b) {
    std::int32_t w = 0, h = 0;
    return gdi_->BitmapBits(b, &w, &h);
  }
  // The B, G, R bytes of pixel (x, y) of a w-wide bitmap as 0xBBGGRR.
  static std::uint32_t Pixel(const std::vector<std::uint8_t>& bits, int w, int x, int y) {
    // There is no bounds check: w must be the bitmap's real width, and (x, y) must lie inside it.
    // In a 5-wide bitmap, (4, 3) starts at byte (3 * 5 + 4) * 4 = 76.
    const std::uint8_t* p = bits.data() + (y * w + x) * 4;
    // This is also the byte order of a COLORREF, so a pixel filled with brush 0x0000FF (red) reads
    // back as 0x0000FF and can be compared directly.
    return p[0] << 16 | p[1] << 8 | p[2];
  }

  // The null connection is the case without a display, and 144 is the DPI that GetDeviceCaps must
  // hand back for both axes.
  std::shared_ptr<GdiX11> gdi_ = NewGdiX11({.connection = nullptr, .dpi = [] { return 144; }});
  Hbitmap bitmap_{};
};

TEST_F(MemoryDcTest, SetDIBitsAndBitBltCopyExactly) {
  const Hdc a = NewDc(8, 6);
  const Hbitmap first = bitmap_;
  const std::vector<std::uint8_t> picture = Picture(8, 6);
  EXPECT_EQ(gdi_->SetDIBitsToDevice(a, 0, 0, 8, 6, 0, 0, 0, 6, picture.data(), TopDown(8, 6),
                                    kDibRgbColors),
            6);
  std::vector<std::uint8_t> want = picture;
  for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 0;  // the fourth byte is not kept
  EXPECT_EQ(Bits(first), want);

  const Hdc b = NewDc(5, 4);
  EXPECT_TRUE(gdi_->BitBlt(b, 1, 1, 3, 2, a, 4, 3, kSrcCopy));
  const std::vector<std::uint8_t> copied = Bits(bitmap_);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      // Destination (1, 1) takes source (4, 3), so x shifts by 3 and y by 2: that pixel must be
      // 0x040380. Outside the 3 x 2 target the new bitmap keeps its initial zeros.
      const std::uint32_t expected = inside ? (x + 3) << 16 | (y + 2) << 8 | 0x80 : 0;
      EXPECT_EQ(Pixel(copied, 5, x, y), expected) << x << "," << y;
    }
  }
  EXPECT_FALSE(gdi_->BitBlt(b, 0, 0, 1, 1, a, 0, 0, 0x00EE0086));  // SRCPAINT is not offered
  // A DC can be deleted while a bitmap is still selected in it.
  EXPECT_TRUE(gdi_->DeleteDC(a));
  EXPECT_TRUE(gdi_->DeleteDC(b));
}

TEST_F(MemoryDcTest, SetDIBitsPlacesTheSourceRectangleAndItsScanLines) {
  const Hdc dc = NewDc(4, 4);
  const std::vector<std::uint8_t> picture = Picture(6, 6);
  // Rows 2 to 5 of the picture are in the buffer; its (1, 3) goes to (0, 0).
  EXPECT_EQ(gdi_->SetDIBitsToDevice(dc, 0, 0, 2, 2, 1, 3, 2, 4, picture.data() + 6 * 4 * 2,
                                    TopDown(6, 6), kDibRgbColors),
            4);
  const std::vector<std::uint8_t> bits = Bits(bitmap_);
  // Source row 3 is the second row of the buffer, because the buffer starts at row 2 (two rows of
  // 24 bytes are skipped). The result above is 4, the lines supplied, though just 2 rows are
  // drawn.
  EXPECT_EQ(Pixel(bits, 4, 0, 0), 1u << 16 | 3u << 8 | 0x80);
  EXPECT_EQ(Pixel(bits, 4, 1, 1), 2u << 16 | 4u << 8 | 0x80);
  // Source pixel (3, 3) would land here, but the destination is 2 wide, so the column stays
  // untouched.
  EXPECT_EQ(Pixel(bits, 4, 2, 0), 0u);
}

TEST_F(MemoryDcTest, SetDIBitsRefusesOtherPictures) {
  const Hdc dc = NewDc(4, 4);
  const std::vector<std::uint8_t> picture = Picture(4, 4);
  BitmapInfoHeader bottom_up = TopDown(4, 4);
  bottom_up.Height = 4;
  BitmapInfoHeader rgb24 = TopDown(4, 4);
  rgb24.BitCount = 24;
  BitmapInfoHeader compressed = TopDown(4, 4);
  compressed.Compression = 3;  // BI_BITFIELDS
  // Each header differs from the accepted one in a single field, so each refusal has a single
  // cause.
  for (const BitmapInfoHeader& info : {bottom_up, rgb24, compressed}) {
    EXPECT_EQ(
        gdi_->SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, picture.data(), info, kDibRgbColors),
        0);
  }
  EXPECT_EQ(gdi_->SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, picture.data(), TopDown(4, 4),
                                    1 /* DIB_PAL_COLORS */),
            0);
  // 4 x 4 pixels of 4 bytes make 64; the refused calls must leave all of them at their initial
  // zero.
  EXPECT_EQ(Bits(bitmap_), std::vector<std::uint8_t>(64, 0));
}

TEST_F(MemoryDcTest, FillRectKeepsToTheClipAndRestoreDcBringsItBack) {
  const Hdc dc = NewDc(6, 4);
  const Hbrush red = gdi_->CreateSolidBrush(0x0000FF);
  const Hbrush blue = gdi_->CreateSolidBrush(0xFF0000);
  // SaveDC returns the depth of the saved state, counted from 1; RestoreDC takes either that
  // number or a negative count back from the latest.
  const int saved = gdi_->SaveDC(dc);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(gdi_->IntersectClipRect(dc, 1, 1, 4, 3), 2);  // SIMPLEREGION
  EXPECT_EQ(gdi_->SaveDC(dc), 2);
  // Clips only shrink: (1, 1)-(4, 3) cut by (3, 0)-(9, 9) leaves (3, 1)-(4, 3), so the red fill
  // reaches just two pixels, in column 3.
  EXPECT_EQ(gdi_->IntersectClipRect(dc, 3, 0, 9, 9), 2);
  EXPECT_EQ(gdi_->FillRect(dc, {0, 0, 6, 4}, red), 1);
  EXPECT_TRUE(gdi_->RestoreDC(dc, -1));  // back to the clip (1, 1)-(4, 3)
  // Under the restored clip this fill is cut to (1, 1)-(2, 3), which gives the two blue pixels in
  // column 1 and leaves the red ones alone.
  EXPECT_EQ(gdi_->FillRect(dc, {0, 0, 2, 4}, blue), 1);
  // Restoring by number drops that state and the ones saved after it, which is why asking for
  // state 1 again fails.
  EXPECT_TRUE(gdi_->RestoreDC(dc, saved));  // no clip
  EXPECT_FALSE(gdi_->RestoreDC(dc, 1));     // that state is gone
  EXPECT_EQ(gdi_->FillRect(dc, {5, 3, 6, 4}, blue), 1);

  const std::vector<std::uint8_t> bits = Bits(bitmap_);
  const char* want[] = {"......", ".b.r..", ".b.r..", ".....b"};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const std::uint32_t p = Pixel(bits, 6, x, y);
      const char c = p == 0 ? '.' : p == 0x0000FF ? 'r' : p == 0xFF0000 ? 'b' : '?';
      EXPECT_EQ(c, want[y][x]) << x << "," << y;
    }
  }
  EXPECT_EQ(gdi_->IntersectClipRect(dc, 0, 0, 2, 2), 2);
  // The two rectangles do not meet, so the clip becomes empty. FillRect then still returns 1 but
  // changes no pixel; it returns 0 for a null brush.
  EXPECT_EQ(gdi_->IntersectClipRect(dc, 3, 3, 4, 4), 1);  // NULLREGION
  EXPECT_EQ(gdi_->FillRect(dc, {0, 0, 6, 4}, red), 1);
  EXPECT_EQ(Bits(bitmap_), bits);
  EXPECT_EQ(gdi_->FillRect(dc, {0, 0, 6, 4}, Hbrush{}), 0);
  EXPECT_TRUE(gdi_->DeleteBrush(red));
  EXPECT_FALSE(gdi_->DeleteBrush(red));
}

TEST_F(MemoryDcTest, GradientFillEndsAsGdiDoes) {
  const Hdc dc = NewDc(10, 10);
  // Channels are 16 bits wide and a pixel shows the high byte, so 0xFF00 is full intensity.
  const TriVertex vertices[] = {
      {.X = 0, .Y = 0, .Red = 0xFF00, .Green = 0x2000, .Blue = 0x0000},
      {.X = 10, .Y = 4, .Red = 0x0000, .Green = 0xA000, .Blue = 0xFF00},
      {.X = 0, .Y = 4, .Red = 0x1000, .Green = 0x0000, .Blue = 0x0000},
      {.X = 10, .Y = 10, .Red = 0x7000, .Green = 0x0000, .Blue = 0xF000},
  };
  const GradientRect horizontal[] = {{0, 1}};
  const GradientRect vertical[] = {{2, 3}};
  // The rectangles exclude their right and bottom edges: this one covers rows 0 to 3 and the
  // vertical one rows 4 to 9, so both results can be read from one bitmap.
  ASSERT_TRUE(gdi_->GradientFill(dc, vertices, horizontal, kGradientFillRectH));
  ASSERT_TRUE(gdi_->GradientFill(dc, vertices, vertical, kGradientFillRectV));
  const std::vector<std::uint8_t> bits = Bits(bitmap_);
  // The first column (row) has the first colour; the last, 9/10 of the way to the second.
  EXPECT_EQ(Pixel(bits, 10, 0, 0), 0x0020FFu);
  // Column 9 is 9/10 of the way across: blue 0xE580, green 0x9333 and red 0x1980 before the low
  // bytes are dropped, so the pixel is 0xE59319.
  EXPECT_EQ(Pixel(bits, 10, 9, 3), std::uint32_t{(0xFF00 * 9 / 10) >> 8} << 16 |
                                       std::uint32_t{((0x2000 + 0xA000 * 9) / 10) >> 8} << 8 |
                                       std::uint32_t{(0xFF00 / 10) >> 8});
  EXPECT_EQ(Pixel(bits, 10, 5, 4), 0x000010u);
  // The vertical rectangle has 6 rows, so row 9 is 5/6 of the way down: blue 0xC800 and red
  // 0x6000, giving 0xC80060.
  EXPECT_EQ(Pixel(bits, 10, 0, 9), std::uint32_t{(0xF000 * 5 / 6) >> 8} << 16 |
                                       std::uint32_t{(0x1000 + 0x7000 * 5) / 6 >> 8});
  // With four vertices the valid indices are 0 to 3.
  const GradientRect out_of_range[] = {{0, 4}};
  EXPECT_FALSE(gdi_->GradientFill(dc, vertices, out_of_range, kGradientFillRectH));
  EXPECT_FALSE(gdi_->GradientFill(dc, vertices, horizontal, 2 /* GRADIENT_FILL_TRIANGLE */));
}

TEST_F(MemoryDcTest, ObjectsFollowTheSelectionRules) {
  const Hdc dc = gdi_->CreateCompatibleDC(Hdc{});
  const Hbitmap bitmap = gdi_->CreateCompatibleBitmap(dc, 3, 3);
  // The returned stock bitmap must be kept: selecting it back is what frees the test's bitmap for
  // deletion further down.
  const Hbitmap stock = gdi_->SelectBitmap(dc, bitmap);
  EXPECT_NE(stock, Hbitmap{});  // the DC's 1 x 1 bitmap
  EXPECT_FALSE(gdi_->DeleteBitmap(bitmap)) << "selected";
  const Hdc other = gdi_->CreateCompatibleDC(dc);
  // A bitmap can be in one DC at a time; the refused selection leaves it in the first, as the next
  // line shows by getting it back from there.
  EXPECT_EQ(gdi_->SelectBitmap(other, bitmap), Hbitmap{}) << "already in a DC";
  EXPECT_EQ(gdi_->SelectBitmap(dc, stock), bitmap);
  EXPECT_TRUE(gdi_->DeleteBitmap(bitmap));
  EXPECT_EQ(gdi_->SelectBitmap(dc, bitmap), Hbitmap{}) << "deleted";
  EXPECT_EQ(gdi_->CreateCompatibleBitmap(dc, 0, 5), Hbitmap{});
  EXPECT_EQ(gdi_->CreateCompatibleBitmap(dc, -1, 5), Hbitmap{});
  // This is 2^32 pixels, a count that wraps to 0 in 32 bits, so the size has to be judged in wider
  // arithmetic or by a limit.
  EXPECT_EQ(gdi_->CreateCompatibleBitmap(dc, 1 << 16, 1 << 16), Hbitmap{});
  EXPECT_EQ(gdi_->CreateCompatibleDC(Hdc{12345}), Hdc{});
  EXPECT_EQ(gdi_->GetDeviceCaps(dc, kLogPixelsX), 144);
  EXPECT_EQ(gdi_->GetDeviceCaps(dc, kLogPixelsY), 144);
  // The setters return the previous value, so these calls also read a new DC's defaults: opaque
  // mode, black text, white background. An unknown mode such as 7 gives 0.
  EXPECT_EQ(gdi_->SetBkMode(dc, kTransparent), kOpaque);
  EXPECT_EQ(gdi_->SetBkMode(dc, 7), 0);
  EXPECT_EQ(gdi_->SetTextColor(dc, 0x123456), 0x000000u);
  EXPECT_EQ(gdi_->SetBkColor(dc, 0x000000), 0xFFFFFFu);
  // Zero is a real colour (black), so an unknown DC is reported with kClrInvalid instead.
  EXPECT_EQ(gdi_->SetTextColor(Hdc{12345}, 0), kClrInvalid);
  EXPECT_TRUE(gdi_->DeleteDC(dc));
  EXPECT_FALSE(gdi_->DeleteDC(dc));
  EXPECT_EQ(gdi_->GetDeviceCaps(dc, kLogPixelsX), 0);
  EXPECT_TRUE(gdi_->DeleteDC(other));
}

TEST_F(MemoryDcTest, ExtremeCoordinatesDrawWhatLiesOnTheBitmap) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Hdc dc = NewDc(3, 2);
  const Hbrush red = gdi_->CreateSolidBrush(0x0000FF);
  // The width, kMax - kMin, does not fit in 32 bits; the fill must still cover the whole bitmap.
  EXPECT_EQ(gdi_->FillRect(dc, {kMin, kMin, kMax, kMax}, red), 1);
  std::vector<std::uint8_t> all_red;
  for (int i = 0; i < 6; ++i) all_red.insert(all_red.end(), {0, 0, 0xFF, 0});
  EXPECT_EQ(Bits(bitmap_), all_red);
  const Hdc other = NewDc(3, 2);
  // Here the left edge plus the width exceeds the 32-bit range. Nothing falls on the bitmap, yet
  // the call succeeds.
  EXPECT_TRUE(gdi_->BitBlt(other, kMax - 1, kMax - 1, kMax, kMax, dc, kMin, 0, kSrcCopy));
  // Destination column x reads source column x + 1, so columns 0 and 1 turn red. Column 2 would
  // need source column 3, which does not exist, and stays 0.
  EXPECT_TRUE(gdi_->BitBlt(other, -1, 0, kMax, 1, dc, 0, 0, kSrcCopy));
  const std::vector<std::uint8_t> picture = Picture(2, 2);
  EXPECT_EQ(gdi_->SetDIBitsToDevice(other, kMax, 0, kMax, 2, kMin, 0, 0, 2, picture.data(),
                                    TopDown(2, 2), kDibRgbColors),
            2);
  // The second NewDc replaced bitmap_, so these are the pixels of `other`.
  const std::vector<std::uint8_t> bits = Bits(bitmap_);
  EXPECT_EQ(Pixel(bits, 3, 0, 0), 0x0000FFu);
  EXPECT_EQ(Pixel(bits, 3, 1, 0), 0x0000FFu);
  EXPECT_EQ(Pixel(bits, 3, 2, 0), 0u);
  WinRect r{kMin, kMin, kMax, kMax};
  EXPECT_GE(gdi_->DrawText(dc, "Terminer", r, kDtSingleLine | kDtVCenter), 0);
}

// The same cases as the Win32 backend's: shapes filled with the DC's brush, without outline
// one pixel short of their box; with the stock black pen outlined; icons blended by alpha.
TEST_F(MemoryDcTest, ShapesAndIcons) {
  const Hdc dc = NewDc(12, 12);
  const Hbrush red = gdi_->CreateSolidBrush(0x0000FF);
  const Hbrush white = gdi_->GetStockBrush(kWhiteBrush);
  ASSERT_NE(white, Hbrush{});
  // Each call reads the bitmap afresh, so it sees whatever was drawn just before.
  auto pixel = [&](int x, int y) { return Pixel(Bits(bitmap_), 12, x, y); };
  gdi_->FillRect(dc, {0, 0, 12, 12}, white);
  // Selecting returns the old object, which shows that a new DC starts with the black pen and, on
  // the next line, the white brush.
  EXPECT_EQ(gdi_->SelectPen(dc, gdi_->GetStockPen(kNullPen)), gdi_->GetStockPen(kBlackPen));
  EXPECT_EQ(gdi_->SelectBrush(dc, red), white);
  // With the null pen the fill stops at column 8, so (9, 4) stays white although it is inside the
  // box; (0, 0) lies outside the curve.
  ASSERT_TRUE(gdi_->Ellipse(dc, 0, 0, 10, 10));
  EXPECT_EQ(pixel(4, 4), 0x0000FFu);
  EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(pixel(9, 4), 0xFFFFFFu);
  gdi_->FillRect(dc, {0, 0, 12, 12}, white);
  ASSERT_TRUE(gdi_->RoundRect(dc, 0, 0, 11, 11, 6, 6));
  EXPECT_EQ(pixel(5, 0), 0x0000FFu);
  EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(pixel(10, 5), 0xFFFFFFu);
  // The black pen outlines the whole box; the null brush leaves the inside.
  gdi_->FillRect(dc, {0, 0, 12, 12}, white);
  gdi_->SelectPen(dc, gdi_->GetStockPen(kBlackPen));
  // This also takes the red brush out of the DC before it is deleted below.
  gdi_->SelectBrush(dc, gdi_->GetStockBrush(kNullBrush));
  ASSERT_TRUE(gdi_->RoundRect(dc, 0, 0, 10, 10, 0, 0));
  EXPECT_EQ(pixel(0, 5), 0x000000u);
  EXPECT_EQ(pixel(9, 5), 0x000000u);
  EXPECT_EQ(pixel(5, 5), 0xFFFFFFu);
  EXPECT_TRUE(gdi_->DeleteBrush(red));

  // A 1 x 1 icon of half-transparent blue drawn at 2 x 2 over white.
  gdi_->FillRect(dc, {0, 0, 12, 12}, white);
  const Hicon icon = AddIconImage({1, 1, {0, 0, 255, 128}});
  ASSERT_TRUE(gdi_->DrawIconEx(dc, 3, 3, icon, 2, 2, kDiNormal));
  // Blue at alpha 128 over white leaves 255 * 127 / 255 = 127 (0x7F) in green and red, while blue
  // stays 0xFF. The 2 x 2 icon covers columns and rows 3 and 4, so (5, 5) is untouched.
  EXPECT_EQ(pixel(4, 4), 0xFF7F7Fu);  // 0xBBGGRR
  EXPECT_EQ(pixel(5, 5), 0xFFFFFFu);
  EXPECT_FALSE(gdi_->DrawIconEx(dc, 0, 0, Hicon{0x7777}, 2, 2, kDiNormal)) << "unknown icon";
  // The image was added by a free function rather than through gdi_, so the test removes it
  // itself.
  RemoveIconImage(icon);
}

TEST_F(MemoryDcTest, WindowDcsNeedADisplay) {
  EXPECT_EQ(gdi_->NewWindowDc(1, 10, 10, {}), Hdc{});
  const Hdc screen = gdi_->NewScreenDc();
  EXPECT_NE(screen, Hdc{});
  EXPECT_EQ(gdi_->GetDeviceCaps(screen, kLogPixelsY), 144);
  // The refusal leaves the DC alive; it is EndWindowDc that frees it, after which its handle gives
  // 0.
  EXPECT_FALSE(gdi_->DeleteDC(screen)) << "released with EndWindowDc";
  gdi_->EndWindowDc(screen);
  EXPECT_EQ(gdi_->GetDeviceCaps(screen, kLogPixelsY), 0);
}

}  // namespace
}  // namespace vls::platform
