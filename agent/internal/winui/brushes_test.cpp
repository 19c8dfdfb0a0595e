/*
 * Checks the Kit's brush cache and edit colours on a fake kit that logs the GDI calls. The handles
 * returned show which calls shared a brush, and the number of CreateSolidBrush calls shows what
 * was really created.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/winui/kit_for_tests.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;

TEST(BrushTest, OneBrushPerColourAllChannelsCounting) {
  FakeKit f;
  const platform::Hbrush white = f.kit.Brush(White);
  EXPECT_NE(white, platform::Hbrush{});
  EXPECT_EQ(f.kit.Brush(White), white);
  // Alpha is part of the cache key but not of the COLORREF, so this makes a second brush with the
  // same 0xFFFFFF.
  const platform::Hbrush clear_white = f.kit.Brush(WithAlpha(White, 0));
  EXPECT_NE(clear_white, white);
  EXPECT_EQ(f.kit.Brush(WithAlpha(White, 0)), clear_white);
  const platform::Hbrush ink = f.kit.Brush(Ink);
  EXPECT_THAT(f.CallsOf("CreateSolidBrush"),
              ElementsAre("CreateSolidBrush 0xFFFFFF", "CreateSolidBrush 0xFFFFFF",
                          "CreateSolidBrush 0x2A170F"));
  EXPECT_NE(ink, white);
  EXPECT_EQ(f.Count("DeleteBrush"), 0);
}

TEST(BrushTest, ConcurrentFirstCallsMakeOneBrush) {
  FakeKit f;
  std::vector<platform::Hbrush> got(8);
  {
    // The jthreads join at the end of this block, so got is complete before it is read.
    std::vector<std::jthread> threads;
    for (platform::Hbrush& brush : got) threads.emplace_back([&] { brush = f.kit.Brush(Accent); });
  }
  for (platform::Hbrush brush : got) EXPECT_EQ(brush, got[0]);
  EXPECT_EQ(f.Count("CreateSolidBrush"), 1);
}

TEST(BrushTest, ARefusedBrushIsAskedForAgain) {
  FakeKit f;
  f.gdi.Log().FailOn("CreateSolidBrush");
  EXPECT_EQ(f.kit.Brush(Surface), platform::Hbrush{});
  // A cached refusal would make the next call return the empty brush again.
  f.gdi.Log().ClearFailures();
  EXPECT_NE(f.kit.Brush(Surface), platform::Hbrush{});
  EXPECT_EQ(f.Count("CreateSolidBrush"), 2);
}

TEST(EditColorsTest, SetsTheDcColoursAndAnswersTheBackgroundBrush) {
  FakeKit f;
  const platform::Hdc dc = f.ui.GetDC(platform::Hwnd{});
  const platform::Hbrush brush = f.kit.EditColors(dc, Surface, InkSoft);
  EXPECT_EQ(brush, f.kit.Brush(Surface));
  EXPECT_EQ(f.gdi.TextColorOf(dc), InkSoft.COLORREF());
  EXPECT_EQ(f.gdi.BkColorOf(dc), Surface.COLORREF());
  // The direct Brush call above found the cached brush, hence one creation.
  EXPECT_EQ(f.Count("CreateSolidBrush"), 1);
}

}  // namespace
}  // namespace vls::winui
