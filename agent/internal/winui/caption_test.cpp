/*
 * Checks which desktop window manager attributes the kit sets on a window, by reading the calls
 * that FakeKit's log recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(StyleCaptionTest, FourAttributesInOrder) {
  FakeKit f;
  const platform::Hwnd hwnd = f.Window(10, 10);
  f.kit.StyleCaption(hwnd);
  const std::string w = "DwmSetWindowAttribute " + H(hwnd) + " ";
  // ElementsAre fixes both number and order. Colours are logged as COLORREF values with blue
  // highest, so #0B1120 reads 0x20110B.
  EXPECT_THAT(f.CallsOf("DwmSetWindowAttribute"),
              ElementsAre(w + "20 0x1",         // dark mode
                          w + "35 0x20110B",    // caption #0B1120
                          w + "36 0xFFFFFF",    // caption text white
                          w + "34 0x4A2A1E"));  // border #1E2A4A
}

TEST(RoundCornersTest, RoundPreference) {
  FakeKit f;
  const platform::Hwnd hwnd = f.Window(10, 10);
  f.kit.RoundCorners(hwnd);
  EXPECT_THAT(f.CallsOf("DwmSetWindowAttribute"),
              ElementsAre("DwmSetWindowAttribute " + H(hwnd) + " 33 0x2"));
}

TEST(DwmTest, NothingWhereTheFunctionIsMissing) {
  FakeKit f;
  // Both methods ask for availability before they call, so switching the function off must leave
  // no attribute call in the log.
  f.ui.SetAvailable(platform::OptionalFunction::kDwmSetWindowAttribute, false);
  const platform::Hwnd hwnd = f.Window(10, 10);
  f.kit.StyleCaption(hwnd);
  f.kit.RoundCorners(hwnd);
  EXPECT_THAT(f.CallsOf("DwmSetWindowAttribute"), IsEmpty());
  EXPECT_THAT(f.CallsOf("IsAvailable"),
              ::testing::Each(::testing::Eq("IsAvailable DwmSetWindowAttribute")));
}

TEST(DwmTest, FailedAttributesAreIgnored) {
  FakeKit f;
  // Each call now fails; a count of 4 shows that StyleCaption does not stop at the first failure.
  f.gdi.Log().FailOn("DwmSetWindowAttribute", 87);
  const platform::Hwnd hwnd = f.Window(10, 10);
  f.kit.StyleCaption(hwnd);
  EXPECT_EQ(f.Count("DwmSetWindowAttribute"), 4);
}

}  // namespace
}  // namespace vls::winui
