#include "agent/internal/platform/ui_types.hpp"

#include <gtest/gtest.h>

namespace vls::platform {
namespace {

TEST(UiTypesTest, MessageParametersPackAndUnpackAsWindowsDoes) {
  EXPECT_EQ(MakeWParam(0x1234, 0x0300), WParam{0x03001234});
  EXPECT_EQ(LoWord(MakeWParam(7, 1)), 7);
  EXPECT_EQ(HiWord(MakeWParam(7, 1)), 1);
  // Mouse coordinates are signed 16-bit: a point left of or above the window is negative.
  const LParam l = MakeLParam(static_cast<std::uint16_t>(-5), 300);
  EXPECT_EQ(XOfLParam(l), -5);
  EXPECT_EQ(YOfLParam(l), 300);
  EXPECT_EQ(WheelDeltaOf(MakeWParam(0, static_cast<std::uint16_t>(-120))), -120);
  EXPECT_EQ(WheelDeltaOf(MakeWParam(0, 120)), 120);
}

TEST(UiTypesTest, HandlesTravelInParametersUnchanged) {
  const Hwnd h{0xABCDEF012345};
  EXPECT_EQ(HandleOf<Hwnd>(AsWParam(h)), h);
  EXPECT_EQ(HandleOfLParam<Hwnd>(AsLParam(h)), h);
  EXPECT_EQ(HandleOfLParam<Hbrush>(AsLResult(Hbrush{42})), Hbrush{42});
}

}  // namespace
}  // namespace vls::platform
