/*
 * Checks the double-buffered paint through the call log of a fake kit and the bytes it was handed.
 * The PaintTest cases go through Paint with a window, while the RenderTest cases call render with
 * a DC of their own to reach the offset and the failure paths. Counts of live DCs and bitmaps,
 * read after the call, show whether what was created was also released.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/winui/kit_for_tests.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The calls of a paint from BeginPaint on, names only.
std::vector<std::string> Names(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  // A call without a space is kept whole, since find then gives npos and substr runs to the end.
  for (const std::string& call : calls) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

TEST(PaintTest, CanvasThenTextThenOneCopy) {
  FakeKit f;
  const platform::Hwnd hwnd = f.Window(40, 30);
  // Drops the calls logged while the window was made, so that the list starts at BeginPaint.
  f.gdi.Log().ClearCalls();
  platform::Hdc text_dc{};
  int text_calls = 0;
  f.kit.Paint(
      hwnd, Hex(0x102030),
      [](Canvas& c) {
        c.FillRectFn(Rect{0, 0, 1, 1}, solid(White));
      },
      [&](platform::Hdc dc) {
        ++text_calls;
        text_dc = dc;
        // Marks the callback's place among the GDI calls; Names cuts the entry to "text".
        f.gdi.Log().Record("text callback");
      });

  EXPECT_EQ(text_calls, 1);
  EXPECT_THAT(
      Names(f.Calls()),
      ElementsAre("BeginPaint", "GetClientRect", "CreateCompatibleDC", "CreateCompatibleBitmap",
                  "SelectBitmap", "SetDIBitsToDevice", "SetBkMode", "text", "BitBlt",
                  "SelectBitmap", "DeleteBitmap", "DeleteDC", "EndPaint"));
  EXPECT_EQ(f.CallsOf("SetBkMode")[0], "SetBkMode " + H(text_dc) + " 1");  // TRANSPARENT
  const std::vector<std::string> blits = f.CallsOf("BitBlt");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_THAT(blits[0], StartsWith("BitBlt "));
  // The source DC of the copy is the one the text callback received, which proves that the text
  // went onto the memory bitmap and not straight to the window.
  EXPECT_THAT(blits[0], ::testing::EndsWith(" 0 0 40 30 " + H(text_dc) + " 0 0 0xCC0020"));
  EXPECT_EQ(f.gdi.LiveMemoryDcs(), 0);
  EXPECT_EQ(f.gdi.LiveBitmaps(), 0);
  EXPECT_EQ(f.gdi.OpenWindowDcs(), 0);
}

// A 3 x 2 canvas gives six pixels of 4 bytes in the order blue, green, red, alpha, so 0x102030
// becomes 30 20 10 and 255. The filled pixel (2, 1) has index 1 * 3 + 2 = 5 and is therefore the
// last, after five of background.
TEST(PaintTest, TheCanvasBytesAndTheirHeader) {
  FakeKit f;
  const platform::Hwnd hwnd = f.Window(3, 2);
  f.kit.Paint(
      hwnd, WithAlpha(Hex(0x102030), 7),  // the background is painted opaque
      [](Canvas& c) {
        c.FillRectFn(Rect{2, 1, 1, 1}, solid(Hex(0xAABBCC)));
      },
      nullptr);

  const auto transfers = f.gdi.Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  const auto& t = transfers[0];
  EXPECT_EQ(t.Info.Size, 40u);
  EXPECT_EQ(t.Info.Width, 3);
  EXPECT_EQ(t.Info.Height, -2);  // top-down
  EXPECT_EQ(t.Info.Planes, 1);
  EXPECT_EQ(t.Info.BitCount, 32);
  EXPECT_EQ(t.Info.Compression, platform::kBiRgb);
  EXPECT_EQ(t.Info.SizeImage, 0u);
  EXPECT_EQ(t.Info.XPelsPerMeter, 0);
  EXPECT_EQ(t.Info.ClrUsed, 0u);
  EXPECT_EQ(t.Usage, platform::kDibRgbColors);
  EXPECT_EQ((std::vector<std::int64_t>{t.X, t.Y, t.W, t.H, t.SrcX, t.SrcY, t.StartScan, t.Lines}),
            (std::vector<std::int64_t>{0, 0, 3, 2, 0, 0, 0, 2}));
  const std::vector<std::uint8_t> bg = {0x30, 0x20, 0x10, 255};
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 5; ++i) want.insert(want.end(), bg.begin(), bg.end());
  want.insert(want.end(), {0xCC, 0xBB, 0xAA, 255});  // pixel (2, 1)
  EXPECT_EQ(t.Bytes, want);
  EXPECT_EQ(f.Count("SetBkMode"), 0);  // no text callback
  EXPECT_EQ(f.Count("BitBlt"), 1);
}

TEST(PaintTest, AnEmptyClientAreaDrawsNothingAndEndsThePaint) {
  struct Case {
    int w, h;
  } cases[] = {{40, 0}, {0, 30}, {0, 0}};
  // Zero height, zero width and both at once are tried separately, as render tests the two sides
  // with an or.
  for (const Case& k : cases) {
    FakeKit f;
    const platform::Hwnd hwnd = f.Window(k.w, k.h);
    bool called = false;
    f.kit.Paint(
        hwnd, White, [&](Canvas&) { called = true; }, [&](platform::Hdc) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(f.Count("BitBlt"), 0);
    EXPECT_EQ(f.Count("CreateCompatibleDC"), 0);
    // EndPaint is still due, because BeginPaint ran before the size was known.
    EXPECT_EQ(f.Count("EndPaint"), 1);
    EXPECT_EQ(f.gdi.OpenWindowDcs(), 0);
  }
}

TEST(RenderTest, AtTheGivenPlaceOfTheDc) {
  FakeKit f;
  const platform::Hdc dc = f.ui.GetDC(platform::Hwnd{});
  // The offset 5, 7 applies to the final copy alone; the bitmap is 20 x 10 and is drawn from its
  // own origin. Null callbacks are accepted and leave just the background.
  f.kit.render(dc, 5, 7, 20, 10, White, nullptr, nullptr);
  const std::vector<std::string> blits = f.CallsOf("BitBlt");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_THAT(blits[0], StartsWith("BitBlt " + H(dc) + " 5 7 20 10 "));
  EXPECT_EQ(f.CallsOf("CreateCompatibleBitmap")[0], "CreateCompatibleBitmap " + H(dc) + " 20 10");
}

// When the DC fails there is nothing to release yet; when the bitmap fails the memory DC already
// exists and has to be deleted on the way out. In both cases render returns before the text
// callback and the copy.
TEST(RenderTest, AFailedMemoryDcOrBitmapCopiesNothingAndLeaksNothing) {
  for (const char* failing : {"CreateCompatibleDC", "CreateCompatibleBitmap"}) {
    // A new kit for each name keeps one injected failure and its log out of the next round.
    FakeKit f;
    f.gdi.Log().FailOn(failing);
    const platform::Hdc dc = f.ui.GetDC(platform::Hwnd{});
    bool text = false;
    f.kit.render(dc, 0, 0, 20, 10, White, nullptr, [&](platform::Hdc) { text = true; });
    EXPECT_FALSE(text) << failing;
    EXPECT_EQ(f.Count("BitBlt"), 0) << failing;
    EXPECT_EQ(f.gdi.LiveMemoryDcs(), 0) << failing;
    EXPECT_EQ(f.gdi.LiveBitmaps(), 0) << failing;
  }
}

}  // namespace
}  // namespace vls::winui
