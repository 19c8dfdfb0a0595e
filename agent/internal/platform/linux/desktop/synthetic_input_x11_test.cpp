// SyntheticInput through XTest, as another program on the display sees it.
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

namespace vls::platform {
namespace {

// Sends keyboard, pointer and text records to a private X server and checks what a separate client
// there receives. Small builders make the records, the fixture sends them in batches and checks
// the returned count, and the peer logs the resulting events for the tests to compare. Since the
// peer reads on its own, each test waits for the expected number of events, or for a final state,
// before looking at the log. That log grows over the whole test, so later counts include earlier
// events.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

InputRecord Key(uint16_t scan, bool extended, bool up) {
  InputRecord r;
  r.type = kInputKeyboard;
  r.scan = scan;
  r.flags = kKeyScanCode | (extended ? kKeyExtended : 0) | (up ? kKeyUp : 0);
  return r;
}

// The type is left at its default, which has to be the mouse type for SendInput to treat these as
// mouse records.
InputRecord Mouse(uint32_t flags, int32_t data = 0, int32_t dx = 0, int32_t dy = 0) {
  InputRecord r;
  r.flags = flags;
  r.mouse_data = data;
  r.dx = dx;
  r.dy = dy;
  return r;
}

// `scan` carries one UTF-16 unit here, not a scan code, so a character beyond U+FFFF needs two
// records for the press and two for the release.
InputRecord Unicode(char16_t unit, bool up) {
  InputRecord r;
  r.type = kInputKeyboard;
  r.scan = unit;
  r.flags = kKeyUnicode | (up ? kKeyUp : 0);
  return r;
}

// The declaration order matters: the server has to be running before the peer and the input are
// given its display name.
class SyntheticInputX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Started()) << x_.Errors();
    ASSERT_TRUE(peer_.Ready());
  }
  // Sends `records` in one call; all must be taken.
  void Send(std::vector<InputRecord> records) {
    // The count is of records taken, not of events produced. A high surrogate or a partial wheel
    // notch counts as sent although the server gets nothing for it.
    EXPECT_EQ(input_->SendInput(records), records.size());
  }

  XvfbForTests x_{{.width = kWidth, .height = kHeight}};
  DesktopPeerForTests peer_{x_.Display()};
  std::shared_ptr<SyntheticInput> input_ = NewX11SyntheticInput(x_.Display());
};

TEST_F(SyntheticInputX11, ScanCodesReachTheirKeysExtendedOnesByTheirTable) {
  struct Case {
    const char* key;
    uint16_t scan;
    bool extended;
    int64_t code;  // the X key code the peer gets
  };
  // Scan code 0x48 appears twice: plain it is key code 80, extended it is 111. Dropping the
  // extended flag would turn the arrow into the keypad key.
  const Case cases[] = {
      {"KeyA", 0x1E, false, 38},        {"Numpad8", 0x48, false, 80},
      {"ArrowUp", 0x48, true, 111},     {"AltLeft", 0x38, false, 64},
      {"AltRight", 0x38, true, 108},    {"ControlRight", 0x1D, true, 105},
      {"NumpadEnter", 0x1C, true, 104}, {"MetaLeft", 0x5B, true, 133},
      {"F12", 0x58, false, 96},         {"Delete", 0x53, true, 119},
  };
  for (const Case& c : cases) Send({Key(c.scan, c.extended, false), Key(c.scan, c.extended, true)});
  // A code outside the table is not sent.
  EXPECT_EQ(input_->SendInput(std::vector<InputRecord>{Key(0x7F, true, false)}), 0u);
  // Each case gives a press and a release, so case i is found at events 2i and 2i + 1.
  ASSERT_TRUE(peer_.WaitForCount("key", 2 * std::size(cases)));
  const auto keys = peer_.Events("key");
  ASSERT_EQ(keys.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(keys[2 * i].at("code").to_number<int64_t>(), cases[i].code) << cases[i].key;
    EXPECT_EQ(keys[2 * i].at("down").as_bool(), true) << cases[i].key;
    EXPECT_EQ(keys[2 * i + 1].at("code").to_number<int64_t>(), cases[i].code) << cases[i].key;
    EXPECT_EQ(keys[2 * i + 1].at("down").as_bool(), false) << cases[i].key;
  }
}

TEST_F(SyntheticInputX11, PointerCornersLandOnExactPixels) {
  const uint32_t absolute = kMouseMove | kMouseAbsolute | kMouseVirtualDesk;
  struct Case {
    int32_t nx, ny;
    int64_t x, y;
  };
  const Case cases[] = {
      {65535, 65535, kWidth - 1, kHeight - 1},
      {0, 0, 0, 0},
      {65535, 0, kWidth - 1, 0},
      {0, 65535, 0, kHeight - 1},
      // 32768 x 639 / 65535 = 319.505: the nearest pixel is 320.
      {32768, 32768, 320, 240},
  };
  for (const Case& c : cases) Send({Mouse(absolute, 0, c.nx, c.ny)});
  // A relative move of (-5, -7) from the last place.
  Send({Mouse(kMouseMove, 0, -5, -7)});
  // The last case left the pointer at (320, 240), so the relative move must end at (315, 233).
  // Waiting for that final place means the earlier motions have been logged too.
  ASSERT_TRUE(peer_.WaitFor([&](const std::vector<boost::json::object>& events) {
    return !events.empty() && events.back().at("ev").as_string() == "motion" &&
           events.back().at("x").to_number<int64_t>() == 315 &&
           events.back().at("y").to_number<int64_t>() == 233;
  }));
  // Each place was reached (motion events may merge, but not skip a place the pointer stayed).
  const auto motions = peer_.Events("motion");
  for (const Case& c : cases) {
    bool seen = false;
    for (const auto& m : motions)
      seen =
          seen || (m.at("x").to_number<int64_t>() == c.x && m.at("y").to_number<int64_t>() == c.y);
    EXPECT_TRUE(seen) << c.nx << "," << c.ny;
  }
}

TEST_F(SyntheticInputX11, ButtonsAndWheelNotches) {
  Send({Mouse(kMouseLeftDown), Mouse(kMouseLeftUp), Mouse(kMouseRightDown), Mouse(kMouseRightUp),
        Mouse(kMouseMiddleDown), Mouse(kMouseMiddleUp), Mouse(kMouseXDown, kXButton1),
        Mouse(kMouseXUp, kXButton1), Mouse(kMouseXDown, kXButton2), Mouse(kMouseXUp, kXButton2)});
  // One notch up; two down; half a notch twice (the rest kept) is one up; right, then left.
  Send({Mouse(kMouseWheel, 120)});
  Send({Mouse(kMouseWheel, -240)});
  // Half a notch makes no click: the 60 is kept inside the input object. The next call brings the
  // rest to 120, which gives one click and leaves 0, so the remainder must survive between calls.
  Send({Mouse(kMouseWheel, 60)});
  Send({Mouse(kMouseWheel, 60)});
  Send({Mouse(kMouseHWheel, 120)});
  Send({Mouse(kMouseHWheel, -120)});
  // The first five are left, right, middle and the two extra buttons. The wheel then gives 4 for
  // one up, 5 and 5 for two down, 4 for the two halves together, and 7 and 6 for right and left.
  const std::vector<int64_t> expected = {1, 3, 2, 8, 9, 4, 5, 5, 4, 7, 6};
  ASSERT_TRUE(peer_.WaitForCount("button", 2 * expected.size()));
  const auto buttons = peer_.Events("button");
  ASSERT_EQ(buttons.size(), 2 * expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(buttons[2 * i].at("button").to_number<int64_t>(), expected[i]) << i;
    EXPECT_EQ(buttons[2 * i].at("down").as_bool(), true) << i;
    EXPECT_EQ(buttons[2 * i + 1].at("button").to_number<int64_t>(), expected[i]) << i;
    EXPECT_EQ(buttons[2 * i + 1].at("down").as_bool(), false) << i;
  }
}

TEST_F(SyntheticInputX11, TextIsTypedCharacterByCharacterBeyondTheBasicPlane) {
  // "é", U+1F600 as its two surrogates, "z".
  Send({Unicode(u'é', false), Unicode(u'é', true), Unicode(0xD83D, false), Unicode(0xD83D, true),
        Unicode(0xDE00, false), Unicode(0xDE00, true), Unicode(u'z', false), Unicode(u'z', true)});
  // Eight records make six events, because the high surrogate's press and release are only
  // remembered or skipped. The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The wait
  // comes before the next Send because that call remaps the key codes used here.
  ASSERT_TRUE(peer_.WaitForCount("key", 6));
  auto chars = [&] {
    std::vector<std::string> typed;
    for (const auto& k : peer_.Events("key")) {
      // Releases are left out, so each typed character is listed once.
      if (k.at("down").as_bool()) typed.emplace_back(k.at("char").as_string());
    }
    return typed;
  };
  EXPECT_EQ(chars(), (std::vector<std::string>{"é", "\U0001F600", "z"}));
  // The next text gives the key codes back first and types with them again.
  Send({Unicode(u'é', false), Unicode(u'é', true)});
  ASSERT_TRUE(peer_.WaitForCount("key", 8));
  EXPECT_EQ(chars(), (std::vector<std::string>{"é", "\U0001F600", "z", "é"}));
}

// 0x1E is a scan code that works in the tests above, so the zero comes from having no connection
// and not from the record.
TEST(SyntheticInputX11NoDisplay, SendsNothing) {
  auto input = NewX11SyntheticInput("");
  EXPECT_EQ(input->SendInput(std::vector<InputRecord>{Key(0x1E, false, false)}), 0u);
}

}  // namespace
}  // namespace vls::platform
