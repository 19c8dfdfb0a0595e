// The notification area on a real X server with a tray host of the test's: docking, the tip, the
// balloon, clicks and the hot key through XTest, a restarted host.
#include "agent/internal/platform/linux/desktop/notification_area_x11.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/desktop/tray_host_for_tests.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// Drives the X11 notification area against a private X server, as a program and its user would.
// The fixture registers a class and creates one window, then passes the window system to the area,
// so icon clicks, hot keys and host restarts all come back as messages posted to that window. Real
// clicks and key presses come from a second object that feeds the server through XTest, and a test
// tray host reports what was docked or shown. As effects cross several connections, the tests poll
// for them instead of reading once.
constexpr int kW = 800, kH = 600;
constexpr std::uint32_t kCallback = kWmApp + 1;
// Set-1 scan codes.
constexpr std::uint16_t kScanCtrl = 29, kScanAlt = 56, kScanA = 30;

// Members are destroyed in reverse order, so the input, the area and the backend go before the
// server they were opened on. A failed assertion in SetUp keeps the test body from running, so the
// bodies use `area_` and `input_` without checking them.
class NotificationAreaX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Started()) << xvfb_.Errors();
    backend_ = NewX11Backend(xvfb_.Display());
    ASSERT_TRUE(backend_.user_interface->RegisterClassEx({.Name = "Receiver"}));
    auto made = backend_.user_interface->CreateWindowEx({.ClassName = "Receiver"});
    ASSERT_TRUE(made);
    window_ = *made;
    area_ = NewX11NotificationArea(xvfb_.Display(), backend_.user_interface);
    input_ = NewX11SyntheticInput(xvfb_.Display());
  }

  // Window and id are the same in each call, so calls with different tips address one icon. The
  // flags leave out kNifInfo: no balloon is requested unless a test adds it.
  NotifyIconData Icon(std::string tip) {
    return {.Window = window_,
            .Id = 1,
            .Flags = kNifMessage | kNifIcon | kNifTip,
            .CallbackMessage = kCallback,
            .Tip = std::move(tip)};
  }

  // The next posted message of `message` (others are skipped); none within 20 s.
  std::optional<Msg> Next(std::uint32_t message) {
    std::optional<Msg> got;
    TrayHostForTests::WaitFor([&] {
      Msg m;
      while (backend_.user_interface->PeekMessage(m, Hwnd{}, true)) {
        if (m.Message == message) {
          got = m;
          return true;
        }
      }
      return false;
    });
    return got;
  }

  // The pixel is scaled to 0..65535 with integer division, and the sender rounds back to the
  // nearest pixel. For x = 400 on 800 pixels, 400 * 65535 / 799 gives 32808, which comes back as
  // 399.99 and so as 400. Move, press and release go in one call, so the button acts at the new
  // place.
  void Click(std::pair<int, int> at, bool right = false) {
    const auto abs = [](int v, int size) { return v * 65535 / (size - 1); };
    const InputRecord records[] = {
        {.dx = abs(at.first, kW), .dy = abs(at.second, kH), .flags = kMouseMove | kMouseAbsolute},
        {.flags = right ? kMouseRightDown : kMouseLeftDown},
        {.flags = right ? kMouseRightUp : kMouseLeftUp},
    };
    input_->SendInput(records);
  }

  XvfbForTests xvfb_{{.width = kW, .height = kH}};
  X11Backend backend_;
  Hwnd window_{};
  std::shared_ptr<NotificationArea> area_;
  std::shared_ptr<SyntheticInput> input_;
};

TEST_F(NotificationAreaX11Test, AnIconNeedsATrayHostAndShowsItsTip) {
  // With no tray host on the display the add is refused, and so is a modify of the icon that was
  // never added.
  EXPECT_FALSE(area_->ShellNotifyIcon(kNimAdd, Icon("VELISTO")));
  EXPECT_FALSE(area_->ShellNotifyIcon(kNimModify, Icon("VELISTO")));
  TrayHostForTests host(xvfb_.Display());
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(area_->ShellNotifyIcon(kNimAdd, Icon("VELISTO\nBesoin d'aide ?")));
  // A second add of the same window and id is refused. The two name checks below run after it, so
  // they also show that the refused tip did not replace the first one.
  EXPECT_FALSE(area_->ShellNotifyIcon(kNimAdd, Icon("twice")));
  ASSERT_TRUE(host.WaitDocked(1));
  const xcb_window_t icon = host.Docked()[0];
  EXPECT_EQ(host.Text(icon, "WM_NAME"), "VELISTO\nBesoin d'aide ?");
  EXPECT_EQ(host.Text(icon, "_NET_WM_NAME"), "VELISTO\nBesoin d'aide ?");
  // The tip is cut to 127 UTF-16 units.
  ASSERT_TRUE(area_->ShellNotifyIcon(kNimModify, Icon(std::string(130, 'x'))));
  EXPECT_TRUE(TrayHostForTests::WaitFor(
      [&] { return host.Text(icon, "WM_NAME") == std::string(127, 'x'); }));
  EXPECT_TRUE(area_->ShellNotifyIcon(kNimDelete, Icon("")));
  EXPECT_FALSE(area_->ShellNotifyIcon(kNimDelete, Icon("")));
}

TEST_F(NotificationAreaX11Test, ClicksOnTheIconAndOnItsBalloon) {
  TrayHostForTests host(xvfb_.Display());
  ASSERT_TRUE(area_->ShellNotifyIcon(kNimAdd, Icon("tip")));
  ASSERT_TRUE(host.WaitDocked(1));
  const auto centre = host.CentreOf(host.Docked()[0]);
  Click(centre);
  auto down = Next(kCallback);
  ASSERT_TRUE(down);
  // The callback message carries the icon's id in WParam and the mouse message in LParam.
  EXPECT_EQ(down->WParam, 1u);
  EXPECT_EQ(down->LParam, kWmLButtonDown);
  auto up = Next(kCallback);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->LParam, kWmLButtonUp);
  // Later than a double click apart: the right button.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Click(centre, true);
  // Takes the button-down message off the queue, so that the next one is the release.
  ASSERT_TRUE(Next(kCallback));
  auto right = Next(kCallback);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->LParam, kWmRButtonUp);

  NotifyIconData balloon = Icon("tip");
  // Added to the flags already set, so the callback message, icon and tip stay part of the modify.
  balloon.Flags |= kNifInfo;
  balloon.InfoTitle = "Demande transmise à ORVANE";
  balloon.InfoText = "Un technicien vous recontacte.";
  balloon.InfoFlags = kNiifInfo;
  ASSERT_TRUE(area_->ShellNotifyIcon(kNimModify, balloon));
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return host.Balloons().size() == 1; }));
  const xcb_window_t shown = host.Balloons()[0];
  EXPECT_EQ(host.Text(shown, "WM_NAME"), "Demande transmise à ORVANE");
  EXPECT_EQ(host.Text(shown, "_VELISTO_BALLOON_TEXT"), "Un technicien vous recontacte.");
  // Its place: inside the screen, under the icon.
  const auto place = host.CentreOf(shown);
  // Y grows downwards, so a larger value is lower on the screen.
  EXPECT_GT(place.second, centre.second);
  Click({place.first, place.second});
  auto clicked = Next(kCallback);
  ASSERT_TRUE(clicked);
  // Next returns the first callback message still queued, so a click on the balloon must post this
  // notification with no button message before it.
  EXPECT_EQ(clicked->LParam, kNinBalloonUserClick);
  EXPECT_TRUE(TrayHostForTests::WaitFor([&] { return host.Balloons().empty(); }));
}

TEST_F(NotificationAreaX11Test, ARestartedHostIsTaskbarCreated) {
  const std::uint32_t taskbar = area_->RegisterWindowMessage("TaskbarCreated");
  // Registered messages start at 0xC000, above the range that programs number themselves, so they
  // cannot collide with kCallback. The name is compared without regard to case, and a different
  // name gets a different number.
  EXPECT_GE(taskbar, 0xC000u);
  EXPECT_EQ(area_->RegisterWindowMessage("taskbarcreated"), taskbar);
  EXPECT_NE(area_->RegisterWindowMessage("Autre"), taskbar);
  {
    // The inner scope ends this host before the next one starts, so the second is a true restart
    // and not a rival for the tray.
    TrayHostForTests host(xvfb_.Display());
    ASSERT_TRUE(area_->ShellNotifyIcon(kNimAdd, Icon("tip")));
    ASSERT_TRUE(host.WaitDocked(1));
  }
  TrayHostForTests again(xvfb_.Display());
  auto created = Next(taskbar);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Hwnd, window_);
  // The new host forgot the icon: it can be added again, and docks there.
  ASSERT_TRUE(area_->ShellNotifyIcon(kNimAdd, Icon("tip")));
  EXPECT_TRUE(again.WaitDocked(1));
}

TEST_F(NotificationAreaX11Test, AnIconRefusedBeforeAnyHostHearsOfTheFirstOne) {
  const std::uint32_t taskbar = area_->RegisterWindowMessage("TaskbarCreated");
  // The refused add still has an effect: the window must be told when a host appears, though it
  // has no docked icon, so that the program can add it again.
  EXPECT_FALSE(area_->ShellNotifyIcon(kNimAdd, Icon("tip")));
  TrayHostForTests host(xvfb_.Display());
  auto created = Next(taskbar);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Hwnd, window_);
  ASSERT_TRUE(area_->ShellNotifyIcon(kNimAdd, Icon("tip")));
  EXPECT_TRUE(host.WaitDocked(1));
}

TEST_F(NotificationAreaX11Test, TheHotKeyAndAKeyHeldElsewhere) {
  // The call returns an error that tests false on success, hence ASSERT_FALSE for a registration
  // that works.
  ASSERT_FALSE(area_->RegisterHotKey(window_, 1, kModControl | kModAlt | kModNoRepeat, 'A'));
  EXPECT_EQ(CodeOf(area_->RegisterHotKey(window_, 1, kModControl | kModAlt, 'B')),
            kErrorHotkeyAlreadyRegistered);  // the same id twice
  // Another program asking for the same keys.
  auto other = NewX11NotificationArea(xvfb_.Display(), backend_.user_interface);
  // The id and the area object differ here, so only the key combination can conflict. The second
  // area has to learn of it from the server.
  EXPECT_EQ(CodeOf(other->RegisterHotKey(window_, 7, kModControl | kModAlt, 'A')),
            kErrorHotkeyAlreadyRegistered);
  // The modifiers go down before A because the grab is for A with both held. They are released in
  // reverse order, which leaves no key down for later input.
  const InputRecord keys[] = {
      {.type = kInputKeyboard, .scan = kScanCtrl, .flags = kKeyScanCode},
      {.type = kInputKeyboard, .scan = kScanAlt, .flags = kKeyScanCode},
      {.type = kInputKeyboard, .scan = kScanA, .flags = kKeyScanCode},
      {.type = kInputKeyboard, .scan = kScanA, .flags = kKeyScanCode | kKeyUp},
      {.type = kInputKeyboard, .scan = kScanAlt, .flags = kKeyScanCode | kKeyUp},
      {.type = kInputKeyboard, .scan = kScanCtrl, .flags = kKeyScanCode | kKeyUp},
  };
  input_->SendInput(keys);
  auto hot = Next(kWmHotkey);
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->Hwnd, window_);
  EXPECT_EQ(hot->WParam, 1u);
  // The key is in the upper half and the modifiers in the lower: 'A' is 0x41, so the value starts
  // from 0x410000. kModNoRepeat was given at registration but is not reported back.
  EXPECT_EQ(hot->LParam, static_cast<LParam>('A' << 16 | kModControl | kModAlt));
  EXPECT_FALSE(area_->UnregisterHotKey(window_, 1));
  EXPECT_EQ(CodeOf(area_->UnregisterHotKey(window_, 1)), kErrorHotkeyNotRegistered);
  // Released: the other program may have it now.
  EXPECT_FALSE(other->RegisterHotKey(window_, 7, kModControl | kModAlt, 'A'));
}

// Runs without the fixture, so no server is started. Icons and hot keys need a connection and
// fail, whereas a message number is still handed out.
TEST(NotificationAreaNoDisplayTest, NothingWithoutADisplay) {
  auto area = NewX11NotificationArea("", nullptr);
  EXPECT_FALSE(area->ShellNotifyIcon(kNimAdd, {.Id = 1}));
  EXPECT_EQ(CodeOf(area->RegisterHotKey(Hwnd{}, 1, kModAlt, 'A')), kErrorDeviceNotAvailable);
  EXPECT_NE(area->RegisterWindowMessage("TaskbarCreated"), 0u);
}

}  // namespace
}  // namespace vls::platform
