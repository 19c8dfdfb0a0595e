#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::platform {
namespace {

// A mapped window of `width`×`height` at (10, 20), filled with `rgb`; the server has drawn it
// once the request round trip returns.
xcb_window_t FilledWindow(const XvfbForTests& x, int width, int height, uint32_t rgb) {
  xcb_connection_t* c = x.Connection();
  xcb_screen_t* screen = x.Screen();
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1};  // background, override-redirect
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 20,
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t all = {0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
  xcb_poly_fill_rectangle(c, window, gc, 1, &all);
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return window;
}

TEST(XvfbForTests, ScreenHasTheSizeAndResolutionAsked) {
  struct Case {
    int width, height, dpi;
  };
  for (const Case c : {Case{320, 200, 96}, Case{640, 480, 144}}) {
    SCOPED_TRACE(c.dpi);
    XvfbForTests x({.width = c.width, .height = c.height, .dpi = c.dpi});
    ASSERT_TRUE(x.Started()) << x.Errors();
    EXPECT_EQ(x.Display().front(), ':');
    const xcb_screen_t* screen = x.Screen();
    EXPECT_EQ(screen->width_in_pixels, c.width);
    EXPECT_EQ(screen->height_in_pixels, c.height);
    EXPECT_EQ(screen->root_depth, 24);
    // The resolution reaches clients as the screen's size in millimetres.
    EXPECT_EQ(screen->width_in_millimeters, std::lround(c.width * 25.4 / c.dpi));
  }
}

TEST(XvfbForTests, ServersOfTwoTestsTakeTwoDisplays) {
  XvfbForTests a, b;
  ASSERT_TRUE(a.Started()) << a.Errors();
  ASSERT_TRUE(b.Started()) << b.Errors();
  EXPECT_NE(a.Display(), b.Display());
}

TEST(XvfbForTests, ReadsBackWhatAWindowShows) {
  XvfbForTests x({.width = 200, .height = 100});
  ASSERT_TRUE(x.Started()) << x.Errors();
  const xcb_window_t window = FilledWindow(x, 30, 16, 0x336699);

  const std::vector<uint32_t> inside = x.ReadPixels(window, 0, 0, 30, 16);
  ASSERT_EQ(inside.size(), 30u * 16u);
  EXPECT_EQ(std::set<uint32_t>(inside.begin(), inside.end()), std::set<uint32_t>{0x336699});
  // The root window shows the window at its place, and the black screen around it.
  const std::vector<uint32_t> around = x.ReadPixels(0, 9, 20, 2, 1);
  ASSERT_EQ(around.size(), 2u);
  EXPECT_EQ(around[0], 0x000000u);
  EXPECT_EQ(around[1], 0x336699u);
  // Outside the window, the server refuses.
  EXPECT_TRUE(x.ReadPixels(window, 25, 0, 10, 1).empty());
}

// With an authority file, only the clients that present its cookie are admitted.
TEST(XvfbForTests, AServerWithAnAuthorityAdmitsOnlyItsCookie) {
  TempDirForTests dir;
  const std::filesystem::path authority = dir.path() / "Xauthority";
  XvfbForTests x({.width = 200, .height = 100, .authority = authority});
  ASSERT_TRUE(x.Started()) << x.Errors();

  auto admitted = [&](const std::filesystem::path& file) {
    base::ScopedEnv env("XAUTHORITY", file.string());
    xcb_connection_t* c = XcbConnect(x.Display().c_str(), nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
  };
  EXPECT_TRUE(admitted(authority));
  EXPECT_FALSE(admitted(dir.path() / "absent"));
}

}  // namespace
}  // namespace vls::platform
