/*
 * Pins the layout rules to exact pixel sizes, first by calling LayOutFakeText on a table of texts,
 * then through FakeGdi, whose DrawText has to give the same sizes for the font selected into the
 * DC. The remaining tests check how FakeGdi answers for installed font faces and how a pixel
 * transfer reaches the selected bitmap.
 */
#include "agent/internal/platform/fake/fake_text_layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// kDtNoPrefix is included so that '&' counts as a character; the cases about prefixes leave it
// out.
constexpr std::uint32_t kMeasure = kDtCalcRect | kDtNoPrefix;

TEST(FakeTextLayoutTest, Extents) {
  struct Case {
    std::string text;
    int max_width;
    std::uint32_t format;
    FakeTextExtent want;
  } cases[] = {
      {"Terminer", 0, kMeasure | kDtSingleLine, {56, 16}},
      {"", 0, kMeasure | kDtSingleLine, {0, 16}},
      {"a\nbc", 0, kMeasure | kDtSingleLine, {28, 16}},  // one line whatever it holds
      {"a\nbcd\r\nef\rg", 0, kMeasure, {21, 64}},
      {"ab\n\ncd", 0, kMeasure, {14, 48}},
      {"one two three", 0, kMeasure | kDtWordBreak, {91, 16}},   // no width: no wrapping
      {"one two three", 49, kMeasure | kDtWordBreak, {49, 32}},  // "one two" fits in 7 units
      {"one two three", 48, kMeasure | kDtWordBreak, {35, 48}},
      {"one two three", 48, kMeasure, {91, 16}},                    // no word break asked
      {"unbreakable word", 35, kMeasure | kDtWordBreak, {77, 32}},  // overflows, whole
      {"é€", 0, kMeasure | kDtSingleLine, {14, 16}},                // UTF-16 units
      {"😀", 0, kMeasure | kDtSingleLine, {14, 16}},                 // a surrogate pair
      {"&Oui", 0, kMeasure | kDtSingleLine, {28, 16}},              // no prefix: shown
      {"&Oui", 0, kDtCalcRect | kDtSingleLine, {21, 16}},           // prefix hidden
      {"a&&b", 0, kDtCalcRect | kDtSingleLine, {21, 16}},
  };
  // The line height is 16 throughout, so a wanted height of 48 means three lines, and a wanted
  // width of 35 means 5 units of 7 pixels.
  for (const Case& k : cases) {
    EXPECT_EQ(LayOutFakeText(k.text, 16, k.max_width, k.format), k.want)
        << k.text << " " << k.max_width;
  }
}

TEST(FakeGdiTest, DrawTextMeasuresWithTheSelectedFont) {
  FakeGdi gdi;
  const Hdc dc = gdi.OpenWindowDc(Hwnd{});
  const Hfont font = gdi.CreateFont(FontRequest{.Height = -13, .Face = "X"});
  gdi.SelectFont(dc, font);

  // The rectangle starts with no height. Its 49 pixels hold 7 units, so the text makes two lines
  // of 16 and the bottom moves from 20 to 52.
  WinRect r{10, 20, 10 + 49, 20};
  EXPECT_EQ(gdi.DrawText(dc, "one two three", r, kMeasure | kDtWordBreak), 32);
  EXPECT_EQ(r, (WinRect{10, 20, 59, 52}));  // lines of |-13| + 3
  EXPECT_TRUE(gdi.Texts().empty());         // measured, not drawn

  TextMetric m;
  ASSERT_TRUE(gdi.GetTextMetrics(dc, m));
  EXPECT_EQ(m.Height, 16);
}

// The face is matched whatever its case and reported in its installed spelling; a face that was
// not installed falls back to kFakeDefaultFace.
TEST(FakeGdiTest, GetTextFaceAnswersInstalledFacesOnly) {
  FakeGdi gdi;
  gdi.InstallFace("Segoe UI");
  const Hdc dc = gdi.OpenWindowDc(Hwnd{});
  struct Case {
    std::string asked, want;
  } cases[] = {
      {"Segoe UI", "Segoe UI"},
      {"SEGOE ui", "Segoe UI"},
      {"Segoe UI Variable Text", std::string(kFakeDefaultFace)},
  };
  for (const Case& k : cases) {
    gdi.SelectFont(dc, gdi.CreateFont(FontRequest{.Height = -16, .Face = k.asked}));
    EXPECT_EQ(gdi.GetTextFace(dc), k.want) << k.asked;
  }
}

TEST(FakeGdiTest, SetDIBitsToDeviceFillsTheSelectedBitmap) {
  FakeGdi gdi;
  const Hdc mem = gdi.CreateCompatibleDC(Hdc{});
  const Hbitmap bitmap = gdi.CreateCompatibleBitmap(mem, 2, 2);
  gdi.SelectBitmap(mem, bitmap);
  const std::uint8_t pix[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  // A negative height declares the rows top-down, so the bytes are expected in the bitmap in the
  // order of `pix`, without a flip.
  BitmapInfoHeader info{.Width = 2, .Height = -2};
  // The result is the number of rows copied, here both.
  EXPECT_EQ(gdi.SetDIBitsToDevice(mem, 0, 0, 2, 2, 0, 0, 0, 2, pix, info, kDibRgbColors), 2);
  EXPECT_EQ(gdi.BitmapBytes(bitmap), std::vector<std::uint8_t>(pix, pix + 16));
  ASSERT_EQ(gdi.Transfers().size(), 1u);
  EXPECT_EQ(gdi.Transfers()[0].Bytes, std::vector<std::uint8_t>(pix, pix + 16));
}

}  // namespace
}  // namespace vls::platform
