// The capture facilities on Windows: what any desktop offers (a monitor, a copy of it, the
// system cursors), and desktop duplication where the system has it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/windows/cursors_windows.hpp"
#include "agent/internal/platform/windows/desktop_duplication_windows.hpp"
#include "agent/internal/platform/windows/monitors_windows.hpp"
#include "agent/internal/platform/windows/screen_copy_windows.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"

namespace vls::platform {
namespace {

// The primary monitor; none when the desktop has no monitor.
std::optional<WinRect> Primary() {
  for (const MonitorInfo& m : NewWindowsMonitors()->EnumDisplayMonitors()) {
    if (m.primary) return m.monitor;
  }
  return std::nullopt;
}

// Windows places the primary monitor's top-left corner at the origin, so other monitors may have
// negative coordinates. The screen metrics measure the primary monitor and the virtual-screen
// metrics the bounding box of all monitors, so the latter are equal with one monitor and may be
// larger with several.
TEST(CaptureWindows, MonitorsAndMetricsAgree) {
  std::shared_ptr<Monitors> monitors = NewWindowsMonitors();
  std::vector<MonitorInfo> listed = monitors->EnumDisplayMonitors();
  if (listed.empty()) GTEST_SKIP() << "this desktop has no monitor";
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](auto& m) { return m.primary; }), 1);
  std::optional<WinRect> primary = Primary();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->Left, 0);
  EXPECT_EQ(primary->Top, 0);
  EXPECT_EQ(primary->Width(), monitors->GetSystemMetrics(kSmCxScreen));
  EXPECT_EQ(primary->Height(), monitors->GetSystemMetrics(kSmCyScreen));
  EXPECT_GE(monitors->GetSystemMetrics(kSmCxVirtualScreen), primary->Width());
  EXPECT_GE(monitors->GetSystemMetrics(kSmCyVirtualScreen), primary->Height());
}

// Needs a screen to copy from: a headless wine has none (its BitBlt of the screen fails), so
// the case skips there and runs again under scripts/windows/wine-run-on-xvfb, where it must pass.
TEST(CaptureOnDisplay, AScreenCopyIsBlackBeyondTheVirtualScreen) {
  std::shared_ptr<Monitors> monitors = NewWindowsMonitors();
  // The virtual screen may start left of zero: with an origin of -1920 and a width of 3840 the
  // right edge is 1920, not 3840. No monitor covers x >= right.
  const int right = monitors->GetSystemMetrics(kSmXVirtualScreen) +
                    monitors->GetSystemMetrics(kSmCxVirtualScreen);
  if (right <= 0) GTEST_SKIP() << "this desktop has no virtual screen";
  // 16 pixels inside the right edge, 16 beyond it.
  const WinRect area{right - 16, 0, right + 16, 8};
  // The fill is not black, so the black pixels found in the first pass must have been written by
  // the copy.
  std::vector<std::uint8_t> image(32 * 8 * 4, 0xAB);
  for (bool cursor : {false, true}) {
    const base::Error err = NewWindowsScreenCopy()->Copy(area, cursor, image);
    // A failed copy skips the test only where no display is promised; where one is expected,
    // control falls through to the assertion and the test fails.
    if (err && !DisplayExpectedForTests()) GTEST_SKIP() << "no screen to copy: " << err.message();
    ASSERT_FALSE(err) << err.message();
    for (int y = 0; y < 8; ++y) {
      // Column 16 of the image is screen column `right`, the first one beyond the edge. The mask
      // below drops the fourth byte of each pixel and compares colour only.
      for (int x = 16; x < 32; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, &image[(y * 32 + x) * 4], 4);
        ASSERT_EQ(pixel & 0x00FFFFFF, 0u) << x << "," << y;
      }
    }
  }
  // An area of zero width must fail, and the error must name the GDI call that refused it.
  const base::Error err = NewWindowsScreenCopy()->Copy({0, 0, 0, 8}, false, image);
  const FailedCall* failed = base::As<FailedCall>(err);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->call(), "CreateCompatibleBitmap");
}

TEST(CaptureWindows, TheSystemCursorsLoadAndDraw) {
  std::shared_ptr<Cursors> cursors = NewWindowsCursors();
  const Hcursor arrow = cursors->LoadCursor(kIdcArrow);
  const Hcursor ibeam = cursors->LoadCursor(kIdcIBeam);
  ASSERT_NE(arrow, Hcursor{});
  ASSERT_NE(ibeam, Hcursor{});
  EXPECT_NE(arrow, ibeam);
  EXPECT_EQ(cursors->LoadCursor(kIdcArrow), arrow);  // shared: the same handle each time
  // An id without a system cursor gives the empty handle.
  EXPECT_EQ(cursors->LoadCursor(1), Hcursor{});

  std::optional<CursorIconInfo> icon = cursors->GetIconInfo(arrow);
  ASSERT_TRUE(icon);
  EXPECT_GT(icon->width, 0);
  EXPECT_GT(icon->height, 0);
  EXPECT_LT(icon->hot_spot.X, icon->width);
  EXPECT_LT(icon->hot_spot.Y, icon->height);

  std::unique_ptr<CursorCanvas> canvas = cursors->NewCursorCanvas();
  ASSERT_NE(canvas, nullptr);
  std::span<std::uint8_t> pixels = canvas->Pixels();
  ASSERT_EQ(pixels.size(), 256u * 256 * 4);
  // Mid-grey shows up every kind of cursor pixel: black, white and inverted ones (0x80 becomes
  // 0x7F) all differ from it.
  std::fill(pixels.begin(), pixels.end(), 0x80);
  ASSERT_TRUE(canvas->DrawIcon(arrow, 100, 100));
  int changed_inside = 0, changed_outside = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Three of the four bytes are compared, so a change to the fourth byte alone does not count
      // as drawing.
      const bool differs = std::memcmp(&pixels[(y * 256 + x) * 4], "\x80\x80\x80", 3) != 0;
      // The icon's top-left corner, not its hot spot, lands on (100, 100): a 32 × 32 cursor may
      // touch columns and rows 100 to 131 and nothing else.
      const bool inside = x >= 100 && x < 100 + icon->width && y >= 100 && y < 100 + icon->height;
      (inside ? changed_inside : changed_outside) += differs ? 1 : 0;
    }
  }
  EXPECT_GT(changed_inside, 0);
  EXPECT_EQ(changed_outside, 0);

  CursorInfo info;
  EXPECT_TRUE(cursors->GetCursorInfo(info));
}

TEST(CaptureWindows, DuplicationOfThePrimaryMonitorOrTheReasonItIsMissing) {
  std::optional<WinRect> primary = Primary();
  if (!primary) GTEST_SKIP() << "this desktop has no monitor";
  std::shared_ptr<DesktopDuplication> duplication = NewWindowsDesktopDuplication();
  // No output has a 1 × 1 rectangle.
  EXPECT_FALSE(duplication->DuplicateOutput({1, 1, 2, 2}));

  base::Result<std::unique_ptr<OutputDuplication>> made = duplication->DuplicateOutput(*primary);
  // A session or driver without duplication is a valid environment, so the test reports the reason
  // and skips.
  if (!made) GTEST_SKIP() << "desktop duplication unavailable here: " << made.error().message();
  std::vector<std::uint8_t> image(static_cast<size_t>(primary->Width()) * primary->Height() * 4);
  base::Result<DuplicationFrame> frame = (*made)->AcquireNextFrame();
  // The acquire does not wait, so a desktop that has not changed gives a timeout. That is the one
  // failure accepted here, and no frame is held after it.
  if (!frame) {
    EXPECT_TRUE(IsFrameTimeout(frame.error())) << frame.error().message();
    return;
  }
  // A present time of 0 means the desktop image was not updated, for example when only the pointer
  // moved, so there is no new image to copy. The frame is still held and must be released.
  if (frame->last_present_time != 0) {
    EXPECT_FALSE((*made)->CopyFrame(image));
  }
  (*made)->ReleaseFrame();
}

}  // namespace
}  // namespace vls::platform
