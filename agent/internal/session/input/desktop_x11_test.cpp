// The desktop operations on the X11 backends, as another program on the display sees them
// (Linux): the injector's input, the clipboard both ways.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/desktop/clipboard_selection_x11.hpp"
#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/desktop/window_processes_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/input/clipboard_text.hpp"
#include "agent/internal/session/input/elevation_check.hpp"
#include "agent/internal/session/input/injector.hpp"

namespace vls::session {
namespace {

// A key event as the peer reported it. The defaulted equality lets a test compare whole sequences
// at once.
struct KeyEvent {
  int64_t code;
  bool down;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Puts the injector and an observing peer on one X display, so the tests check what another client
// receives rather than what the injector meant to send. Member order matters: the peer and the
// input are built from x_'s display, and the injector from input_.
class InjectorX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // display or a peer.
    ASSERT_TRUE(x_.Started()) << x_.Errors();
    ASSERT_TRUE(peer_.Ready());
  }
  // Keeps the peer's order, which the tests rely on to tell presses from the releases that follow.
  std::vector<KeyEvent> Keys() {
    std::vector<KeyEvent> keys;
    for (const auto& k : peer_.Events("key")) {
      keys.push_back({k.at("code").to_number<int64_t>(), k.at("down").as_bool()});
    }
    return keys;
  }
  protocol::InputMessage Msg(std::string t, std::string c = "") {
    protocol::InputMessage m;
    m.t = std::move(t);
    m.c = std::move(c);
    return m;
  }

  platform::XvfbForTests x_;
  platform::DesktopPeerForTests peer_{x_.Display()};
  std::shared_ptr<platform::SyntheticInput> input_ = platform::NewX11SyntheticInput(x_.Display());
  // The whole screen is the capture area and the virtual desktop.
  Injector injector_{*input_, [](int64_t x, int64_t y) {
                       return std::pair<int32_t, int32_t>(static_cast<int32_t>(x),
                                                          static_cast<int32_t>(y));
                     }};
};

TEST_F(InjectorX11, AltLeftAndAltRightAreBothReleasedByRel) {
  injector_.Apply(Msg("kd", "AltLeft"));
  injector_.Apply(Msg("kd", "AltRight"));
  injector_.Apply(Msg("kd", "ArrowUp"));
  injector_.Apply(Msg("rel"));
  // Three presses, then one release for each held key from the single "rel", make six events.
  ASSERT_TRUE(peer_.WaitForCount("key", 6));
  const std::vector<KeyEvent> keys = Keys();
  ASSERT_EQ(keys.size(), 6u);
  // The codes are AltLeft 64, AltRight 108 and ArrowUp 111, in the order they were pressed.
  EXPECT_EQ(std::vector<KeyEvent>(keys.begin(), keys.begin() + 3),
            (std::vector<KeyEvent>{{64, true}, {108, true}, {111, true}}));
  // Released, in whatever order: no key stays down.
  std::vector<int64_t> released;
  for (size_t i = 3; i < keys.size(); ++i) {
    EXPECT_FALSE(keys[i].down);
    released.push_back(keys[i].code);
  }
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<int64_t>{64, 108, 111}));
}

TEST_F(InjectorX11, TypedTextBeyondTheBasicPlaneAndTheWheel) {
  protocol::InputMessage text = Msg("tx");
  text.s = "ça \U0001F680";
  injector_.Apply(text);
  // The text has four characters, each pressed and released, hence eight events. The rocket is a
  // surrogate pair in UTF-16 but must arrive as one key.
  ASSERT_TRUE(peer_.WaitForCount("key", 8));
  std::string typed;
  for (const auto& k : peer_.Events("key")) {
    // Only presses are collected, otherwise each character would appear twice.
    if (k.at("down").as_bool()) typed += std::string(k.at("char").as_string());
  }
  EXPECT_EQ(typed, "ça \U0001F680");
  // A positive dy scrolls down (button 5), a negative dx left (6).
  protocol::InputMessage wheel = Msg("wh");
  wheel.dy = 120;
  wheel.dx = -120;
  injector_.Apply(wheel);
  // Each direction gives a press and a release of its button, four events in all. Indexes 0 and 2
  // are therefore the two presses, the vertical one first.
  ASSERT_TRUE(peer_.WaitForCount("button", 4));
  const auto buttons = peer_.Events("button");
  EXPECT_EQ(buttons[0].at("button").to_number<int64_t>(), 5);
  EXPECT_EQ(buttons[2].at("button").to_number<int64_t>(), 6);
}

// An X selection is served by its owner when another client asks for it. The test therefore has
// the peer read what was written here, then makes the peer the owner and reads from this side.
TEST(ClipboardTextX11, BothWaysAndASilentOwner) {
  platform::XvfbForTests x;
  ASSERT_TRUE(x.Started()) << x.Errors();
  platform::DesktopPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Ready());
  auto clipboard = platform::NewX11Clipboard(x.Display());
  // Nothing on the clipboard: the empty text.
  EXPECT_EQ(ReadClipboard(*clipboard).value_or("?"), "");
  ASSERT_FALSE(WriteClipboard(*clipboard, "vers le poste \U0001F4CB"));
  peer.Command("read");
  ASSERT_TRUE(peer.WaitForCount("clip", 1));
  EXPECT_EQ(peer.Events("clip")[0].at("text").as_string(), "vers le poste \U0001F4CB");
  peer.Command(R"(own "depuis le poste")");
  // Waits until the peer says it owns the selection; a read before that could still return the
  // text written above.
  ASSERT_TRUE(peer.WaitForCount("owned", 1));
  EXPECT_EQ(ReadClipboard(*clipboard).value_or("?"), "depuis le poste");
  // An owner that never answers reads as the empty text, without an error.
  peer.Command("own-silent");
  // The count covers the peer's whole run, so the second "owned" event is the one for the silent
  // owner.
  ASSERT_TRUE(peer.WaitForCount("owned", 2));
  auto silent = ReadClipboard(*clipboard);
  ASSERT_TRUE(silent) << silent.error().message();
  EXPECT_EQ(*silent, "");
}

// Follows one peer through a change of label: with 0x3000 in its file the check answers true for a
// pointer move over it and for a key, and with 0x1000 it answers false once the cached answer has
// expired.
TEST(ElevationCheckX11, AnotherProgramsLabelDecides) {
  platform::XvfbForTests x({.width = 640, .height = 480});
  ASSERT_TRUE(x.Started()) << x.Errors();
  platform::DesktopPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Ready());
  platform::TempDirForTests root;
  // The file is found by the peer's process id under the temporary root. Opening it truncates the
  // old level, and the temporary stream closes at the end of the statement, so the new level is on
  // file before the next check.
  auto label = [&](const char* level) {
    const auto file = platform::IntegrityLabelFile(root.path(), peer.Pid());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << level;
  };
  label("0x3000");
  auto windows = platform::NewX11WindowProcesses(x.Display(), root.path());
  // A clock moved by hand lets the cached answer age without a real wait.
  base::FakeClock clock(base::Time::Unix(1714996800));
  auto higher = NewElevationCheck(
      *windows,
      [] {
        return Area{0, 0, 640, 480};
      },
      clock);
  ASSERT_TRUE(higher);
  protocol::InputMessage move;
  move.t = "pm";
  move.x = 32768;
  move.y = 100;
  EXPECT_TRUE((*higher)(move));
  protocol::InputMessage key;
  key.t = "kd";
  key.c = "KeyA";
  EXPECT_TRUE((*higher)(key));  // the peer has the focus
  // Lowered: still cached for 2 s, then read again.
  label("0x1000");
  EXPECT_TRUE((*higher)(move));
  // Advancing by exactly the cache life is enough: the next move must read the label again.
  clock.Advance(kElevationCacheLife);
  EXPECT_FALSE((*higher)(move));
}

}  // namespace
}  // namespace vls::session
#endif
