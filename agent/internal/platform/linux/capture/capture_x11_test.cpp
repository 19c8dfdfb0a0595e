// The capture facilities of X11 on a server of the test's own: a 3840 × 1080 screen split into
// two monitors, the primary on the right, painted by the test's own connection.
#include "agent/internal/platform/linux/capture/capture_x11.hpp"

#include <gtest/gtest.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::platform {
namespace {

class CaptureX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new XvfbForTests({.width = 3840,
                           .height = 1080,
                           .monitors = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080, true}}});
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    capture_ = NewCaptureX11(x_->Display());
  }

  // Fills a rectangle of the root window and waits until the server has done it.
  static void Paint(int x, int y, int w, int h, std::uint32_t colour) {
    xcb_connection_t* c = x_->Connection();
    const xcb_window_t root = x_->Screen()->root;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {colour};
    xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND, values);
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    xcb_poly_fill_rectangle(c, root, gc, 1, &r);
    xcb_free_gc(c, gc);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  // The next frame of a duplication that is owed one. A paint's damage reaches the capture's
  // own connection when the server flushes it, which may be a moment after the painter's round
  // trip has returned.
  static base::Result<DuplicationFrame> AcquireOwed(OutputDuplication& d) {
    base::Result<DuplicationFrame> frame = d.AcquireNextFrame();
    (void)base::testing::Eventually([&] {
      if (!frame && IsFrameTimeout(frame.error())) frame = d.AcquireNextFrame();
      return frame || !IsFrameTimeout(frame.error());
    });
    return frame;
  }

 public:
  static std::uint32_t At(const std::vector<std::uint8_t>& image, int width, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, &image[(static_cast<size_t>(y) * width + x) * 4], 4);
    return v & 0x00FFFFFF;
  }

 protected:
  static XvfbForTests* x_;
  CaptureX11 capture_;
};

XvfbForTests* CaptureX11Test::x_ = nullptr;

TEST_F(CaptureX11Test, MonitorsAreRandrsWithThePrimaryFlag) {
  EXPECT_EQ(capture_.monitors->EnumDisplayMonitors(),
            (std::vector<MonitorInfo>{{{1920, 0, 3840, 1080}, true}, {{0, 0, 1920, 1080}, false}}));
  EXPECT_EQ(capture_.monitors->GetSystemMetrics(kSmCxScreen), 1920);
  EXPECT_EQ(capture_.monitors->GetSystemMetrics(kSmCyScreen), 1080);
  EXPECT_EQ(capture_.monitors->GetSystemMetrics(kSmXVirtualScreen), 0);
  EXPECT_EQ(capture_.monitors->GetSystemMetrics(kSmCxVirtualScreen), 3840);
  EXPECT_EQ(capture_.monitors->GetSystemMetrics(kSmCyVirtualScreen), 1080);
}

TEST_F(CaptureX11Test, OnlyAMonitorsExactRectangleIsDuplicated) {
  for (const WinRect& area :
       {WinRect{0, 0, 3840, 1080}, WinRect{100, 0, 2020, 1080}, WinRect{1920, 0, 3840, 1079}}) {
    base::Result<std::unique_ptr<OutputDuplication>> made =
        capture_.desktop_duplication->DuplicateOutput(area);
    ASSERT_FALSE(made);
    EXPECT_TRUE(base::Is(made.error(), ErrNoDuplicableOutput)) << made.error().message();
  }
}

TEST_F(CaptureX11Test, ADuplicationDeliversAtFirstThenOnlyAfterDamage) {
  Paint(1920, 0, 1920, 1080, 0x00336699);
  base::Result<std::unique_ptr<OutputDuplication>> made =
      capture_.desktop_duplication->DuplicateOutput({1920, 0, 3840, 1080});
  ASSERT_TRUE(made) << made.error().message();
  OutputDuplication& d = **made;
  std::vector<std::uint8_t> image(1920u * 1080 * 4);

  base::Result<DuplicationFrame> frame = d.AcquireNextFrame();
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_NE(frame->last_present_time, 0);
  ASSERT_FALSE(d.CopyFrame(image));
  d.ReleaseFrame();
  EXPECT_EQ(At(image, 1920, 0, 0), 0x00336699u);

  frame = d.AcquireNextFrame();
  ASSERT_FALSE(frame);
  EXPECT_TRUE(IsFrameTimeout(frame.error())) << frame.error().message();

  Paint(1930, 20, 4, 4, 0x00FFEE00);
  frame = AcquireOwed(d);
  ASSERT_TRUE(frame) << frame.error().message();
  ASSERT_FALSE(d.CopyFrame(image));
  d.ReleaseFrame();
  EXPECT_EQ(At(image, 1920, 10, 20), 0x00FFEE00u);
  EXPECT_EQ(At(image, 1920, 14, 20), 0x00336699u);
  EXPECT_FALSE(d.AcquireNextFrame());

  // A second duplication on the same connection sees the damage too. Its first frame is copied
  // as a consumer does: the copy's round trip is what orders the emptying of its damage, sent
  // with the frame, before the next paint of the painter's own connection.
  base::Result<std::unique_ptr<OutputDuplication>> other =
      capture_.desktop_duplication->DuplicateOutput({0, 0, 1920, 1080});
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->AcquireNextFrame());
  ASSERT_FALSE((*other)->CopyFrame(image));
  (*other)->ReleaseFrame();
  EXPECT_FALSE((*other)->AcquireNextFrame());
  Paint(0, 0, 1, 1, 0x00010203);
  EXPECT_TRUE(AcquireOwed(d));
  d.ReleaseFrame();
  base::Result<DuplicationFrame> seen = AcquireOwed(**other);
  EXPECT_TRUE(seen) << seen.error().message();
  (*other)->ReleaseFrame();
}

TEST_F(CaptureX11Test, TheScreenCopyIsBlackOutsideTheScreen) {
  Paint(3800, 1000, 40, 80, 0x00ABCDEF);
  std::vector<std::uint8_t> image(100u * 100 * 4, 0x55);
  const WinRect area{3790, 1030, 3890, 1130};
  ASSERT_FALSE(capture_.screen_copy->Copy(area, false, image));
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const bool inside = x >= 10 && x < 50 && y < 50;
      const bool screen = x < 50 && y < 50;
      const std::uint32_t expected = inside ? 0x00ABCDEF : 0;
      if (screen && !inside) continue;  // what lies beside the painted rectangle
      ASSERT_EQ(At(image, 100, x, y), expected) << x << "," << y;
    }
  }
  const base::Error short_image =
      capture_.screen_copy->Copy(area, false, std::span(image).first(16));
  const FailedCall* failed = base::As<FailedCall>(short_image);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->call(), "CreateCompatibleBitmap");
}

TEST_F(CaptureX11Test, TheCursorIsReadWithItsImage) {
  CursorInfo info;
  ASSERT_TRUE(capture_.cursors->GetCursorInfo(info));
  EXPECT_TRUE(info.showing);
  EXPECT_NE(info.cursor, Hcursor{});
  std::optional<CursorIconInfo> icon = capture_.cursors->GetIconInfo(info.cursor);
  ASSERT_TRUE(icon);
  EXPECT_GT(icon->width, 0);
  EXPECT_FALSE(capture_.cursors->GetIconInfo(Hcursor{12345678}));
  EXPECT_NE(capture_.cursors->LoadCursor(kIdcIBeam), Hcursor{});
  EXPECT_NE(capture_.cursors->LoadCursor(kIdcIBeam), capture_.cursors->LoadCursor(kIdcArrow));
  EXPECT_EQ(capture_.cursors->LoadCursor(1), Hcursor{});
}

// The GDI copy of a rectangle on the screen, copied again and again into the same image: with
// MIT-SHM through the segment it keeps, without through GetImage. Each copy shows the screen as
// it is then, also after a larger rectangle made the segment grow and a smaller one reuses it.
class ScreenCopyX11Test : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenCopyX11Test, EachCopyShowsTheScreenAsItIsThen) {
  XvfbForTests x({.width = 640, .height = 480, .shm = GetParam()});
  ASSERT_TRUE(x.Started()) << x.Errors();
  CaptureX11 capture = NewCaptureX11(x.Display());
  xcb_connection_t* c = x.Connection();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  ASSERT_EQ(shm && shm->present, GetParam());
  const auto paint = [&](std::uint32_t colour) {
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, x.Screen()->root, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t r{0, 0, 640, 480};
    xcb_poly_fill_rectangle(c, x.Screen()->root, gc, 1, &r);
    xcb_free_gc(c, gc);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
  struct Case {
    WinRect area;
    std::uint32_t colour;
  };
  const Case cases[] = {{{0, 0, 320, 240}, 0x00112233},
                        {{0, 0, 320, 240}, 0x00445566},
                        {{0, 0, 640, 480}, 0x00778899},
                        {{100, 50, 300, 150}, 0x00AABBCC}};
  for (const Case& k : cases) {
    paint(k.colour);
    const int w = k.area.Width(), h = k.area.Height();
    std::vector<std::uint8_t> image(static_cast<size_t>(w) * h * 4, 0x55);
    ASSERT_FALSE(capture.screen_copy->Copy(k.area, false, image));
    for (int py = 0; py < h; py += 7) {
      for (int px = 0; px < w; px += 7) {
        ASSERT_EQ(CaptureX11Test::At(image, w, px, py), k.colour)
            << k.area.Right << "x" << k.area.Bottom << " at " << px << "," << py;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutShm, ScreenCopyX11Test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Shm" : "GetImage";
                         });

TEST(CaptureX11WithoutDisplay, EveryFacilityFailsAsWithoutADesktop) {
  CaptureX11 capture = NewCaptureX11("");
  EXPECT_TRUE(capture.monitors->EnumDisplayMonitors().empty());
  EXPECT_EQ(capture.monitors->GetSystemMetrics(kSmCxScreen), 0);
  base::Result<std::unique_ptr<OutputDuplication>> made =
      capture.desktop_duplication->DuplicateOutput({0, 0, 10, 10});
  ASSERT_FALSE(made);
  ASSERT_NE(base::As<FailedCall>(made.error()), nullptr);
  EXPECT_EQ(base::As<FailedCall>(made.error())->call(), "CreateDXGIFactory1");
  std::vector<std::uint8_t> image(400);
  const base::Error copied = capture.screen_copy->Copy({0, 0, 10, 10}, true, image);
  const FailedCall* failed = base::As<FailedCall>(copied);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->call(), "GetDC");
  CursorInfo info;
  EXPECT_FALSE(capture.cursors->GetCursorInfo(info));
}

}  // namespace
}  // namespace vls::platform
