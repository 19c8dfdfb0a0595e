#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::platform {
namespace {

TEST(ScreenMetricsTest, TheDpiAndTheScreenSizeComeFromTheServer) {
  struct Case {
    XvfbOptions screen;
  } cases[] = {{{.width = 1280, .height = 800, .dpi = 96}},
               {{.width = 1920, .height = 1080, .dpi = 144}}};
  for (const Case& c : cases) {
    XvfbForTests xvfb(c.screen);
    ASSERT_TRUE(xvfb.Started()) << xvfb.Errors();
    std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({.display_name = xvfb.Display()});
    EXPECT_EQ(ui->GetDpiForSystem(), static_cast<std::uint32_t>(c.screen.dpi));
    EXPECT_EQ(ui->GetSystemMetrics(kSmCxScreen), c.screen.width);
    EXPECT_EQ(ui->GetSystemMetrics(kSmCyScreen), c.screen.height);
  }
}

TEST(ScreenMetricsTest, TheConnectionOpensAtItsFirstUseAndSeesSharedMemory) {
  XvfbForTests xvfb;
  ASSERT_TRUE(xvfb.Started()) << xvfb.Errors();
  X11Connection connection(xvfb.Display());
  xcb_connection_t* c = connection.Get();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(connection.Get(), c);
  EXPECT_TRUE(connection.HasShm());  // Xvfb has MIT-SHM
  EXPECT_NE(connection.Atoms().wm_delete_window, 0u);
  EXPECT_EQ(connection.Screen()->root, xvfb.Screen()->root);
}

// The tray, the capture and the forms open their connections on threads of their own, maybe at
// the same moment. Without XAUTHORITY, xcb names the authority file through libXau, in one
// buffer of the whole process: opens that reach it together race there (ThreadSanitizer reports
// it), unless they are taken one at a time.
TEST(ScreenMetricsTest, ConnectionsOpenOnSeveralThreadsAtOnce) {
  XvfbForTests xvfb;
  ASSERT_TRUE(xvfb.Started()) << xvfb.Errors();
  base::ScopedEnv no_authority("XAUTHORITY", std::nullopt);
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<X11Connection>> connections;
  for (int i = 0; i < kThreads; ++i) {
    connections.push_back(std::make_unique<X11Connection>(xvfb.Display()));
  }
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      connections[i]->Get();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& connection : connections) {
    ASSERT_NE(connection->Get(), nullptr);
    EXPECT_EQ(connection->Screen()->root, xvfb.Screen()->root);
  }
}

TEST(ScreenMetricsTest, TheDesktopsXftDpiComesFirst) {
  XvfbForTests xvfb({.dpi = 96});
  ASSERT_TRUE(xvfb.Started()) << xvfb.Errors();
  const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t120\n";
  xcb_change_property(xvfb.Connection(), XCB_PROP_MODE_REPLACE, xvfb.Screen()->root,
                      XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(resources.size()), resources.data());
  xcb_get_input_focus_reply_t* sync =
      xcb_get_input_focus_reply(xvfb.Connection(), xcb_get_input_focus(xvfb.Connection()), nullptr);
  std::free(sync);
  std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({.display_name = xvfb.Display()});
  EXPECT_EQ(ui->GetDpiForSystem(), 120u);
}

}  // namespace
}  // namespace vls::platform
