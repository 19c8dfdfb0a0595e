// The injector's records, as SendInput receives them (a recording fake).
#include "agent/internal/session/input/injector.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/platform/fake/fake_desktop.hpp"

namespace vls::session {
namespace {

using platform::InputRecord;

protocol::InputMessage Msg(std::string t) {
  protocol::InputMessage m;
  m.t = std::move(t);
  return m;
}
protocol::InputMessage KeyMsg(std::string t, std::string c) {
  protocol::InputMessage m = Msg(std::move(t));
  m.c = std::move(c);
  return m;
}
protocol::InputMessage ButtonMsg(std::string b, bool d) {
  protocol::InputMessage m = Msg("pb");
  m.b = std::move(b);
  m.d = d;
  return m;
}

// Takes the flags as plain numbers, so the expectations do not lean on the injector's own helper:
// 0x8 marks a scan code, 0x1 an extended key, 0x2 a release and 0x4 a Unicode unit.
InputRecord KeyRecord(uint16_t scan, uint32_t flags) {
  InputRecord r;
  r.type = platform::kInputKeyboard;
  r.scan = scan;
  r.flags = flags;
  return r;
}
// Unlike KeyRecord, leaves the type at InputRecord's default.
InputRecord MouseRecord(uint32_t flags, int32_t data = 0) {
  InputRecord r;
  r.flags = flags;
  r.mouse_data = data;
  return r;
}

class InjectorTest : public ::testing::Test {
 protected:
  platform::FakeSyntheticInput input_;
  // Halving makes a mapped position differ from the raw one, so a move that bypassed the mapping
  // would show.
  Injector injector_{input_, [](int64_t x, int64_t y) {
                       return std::pair<int32_t, int32_t>(static_cast<int32_t>(x / 2),
                                                          static_cast<int32_t>(y / 2));
                     }};
};

TEST_F(InjectorTest, AHeldKeyIsReleasedOnceByRel) {
  injector_.Apply(KeyMsg("kd", "KeyA"));
  input_.Clear();
  injector_.Apply(Msg("rel"));
  // 0xA is the scan-code flag 0x8 with the release flag 0x2.
  EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{{KeyRecord(0x1E, 0xA)}}));
  input_.Clear();
  injector_.Apply(Msg("rel"));
  // The first release emptied the held state, and with nothing to release SendInput is not called
  // at all, not even with an empty list.
  EXPECT_TRUE(input_.Calls().empty());
}

TEST_F(InjectorTest, ExtendedKeysCarryTheirFlag) {
  injector_.Apply(KeyMsg("kd", "ArrowUp"));
  EXPECT_EQ(injector_.HeldKeys(), (std::vector<Scan>{{0x48, true}}));
  injector_.Apply(KeyMsg("ku", "ArrowUp"));
  // The extended bit 0x1 is in both records: 0x8 + 0x1 = 0x9 for the press, and 0x2 more = 0xB for
  // the release.
  EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{{KeyRecord(0x48, 0x9)},
                                                                   {KeyRecord(0x48, 0xB)}}));
  EXPECT_TRUE(injector_.HeldKeys().empty());
}

TEST_F(InjectorTest, AltLeftAndAltRightAreTwoHeldKeysBothReleased) {
  injector_.Apply(KeyMsg("kd", "AltLeft"));
  injector_.Apply(KeyMsg("kd", "AltRight"));
  EXPECT_EQ(injector_.HeldKeys().size(), 2u);
  input_.Clear();
  injector_.ReleaseAll();
  // Both releases share scan code 0x38 and travel in one call. The plain key comes first because
  // the held map sorts false before true, whatever the order of the presses.
  EXPECT_EQ(input_.Calls(),
            (std::vector<std::vector<InputRecord>>{{KeyRecord(0x38, 0xA), KeyRecord(0x38, 0xB)}}));
}

// Each message stops at a different point: the key and button names are not found, the two types
// match no branch of Apply, the wheel has no movement on either axis and the text has no units.
TEST_F(InjectorTest, UnknownNamesAndTypesSendNothing) {
  injector_.Apply(KeyMsg("kd", "Fn"));
  injector_.Apply(ButtonMsg("back", true));
  injector_.Apply(Msg("keyframe"));
  injector_.Apply(Msg("ack"));
  protocol::InputMessage wheel = Msg("wh");
  injector_.Apply(wheel);  // dx and dy 0
  protocol::InputMessage text = Msg("tx");
  injector_.Apply(text);  // empty
  EXPECT_TRUE(input_.Calls().empty());
  EXPECT_TRUE(injector_.HeldKeys().empty());
  EXPECT_EQ(injector_.HeldButtons(), 0u);
}

// Only the vertical axis changes sign: dy 120 becomes -120, while dx -240 stays as it is. When
// both axes move, two calls are expected rather than two records in one call.
TEST_F(InjectorTest, WheelRecords) {
  struct Case {
    int64_t dx, dy;
    std::vector<std::vector<InputRecord>> calls;
  };
  const Case cases[] = {
      {0, 120, {{MouseRecord(platform::kMouseWheel, -120)}}},
      {-240, 0, {{MouseRecord(platform::kMouseHWheel, -240)}}},
      {30,
       -60,
       {{MouseRecord(platform::kMouseWheel, 60)}, {MouseRecord(platform::kMouseHWheel, 30)}}},
  };
  for (const Case& c : cases) {
    input_.Clear();
    protocol::InputMessage m = Msg("wh");
    m.dx = c.dx;
    m.dy = c.dy;
    injector_.Apply(m);
    EXPECT_EQ(input_.Calls(), c.calls) << c.dx << "," << c.dy;
  }
}

TEST_F(InjectorTest, PointerMovesAreAbsoluteOnTheVirtualDesktop) {
  protocol::InputMessage m = Msg("pm");
  m.x = 65535;
  m.y = 1000;
  injector_.Apply(m);
  // 0xC001 joins move 0x1, virtual desktop 0x4000 and absolute 0x8000. The position is the
  // fixture's half: 65535 / 2 = 32767 by integer division, and 1000 / 2 = 500.
  InputRecord expected = MouseRecord(0xC001);
  expected.dx = 32767;
  expected.dy = 500;
  EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{{expected}}));
}

TEST_F(InjectorTest, TextBeyondTheBasicPlaneIsFourRecordsInOneCall) {
  protocol::InputMessage m = Msg("tx");
  m.s = "\U0001F600";
  injector_.Apply(m);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00. Each unit is pressed and released before the next.
  EXPECT_EQ(
      input_.Calls(),
      (std::vector<std::vector<InputRecord>>{{KeyRecord(0xD83D, 0x4), KeyRecord(0xD83D, 0x6),
                                              KeyRecord(0xDE00, 0x4), KeyRecord(0xDE00, 0x6)}}));
  // Invalid UTF-8 is typed as U+FFFD; text never holds keys.
  input_.Clear();
  injector_.Text("\xff");
  EXPECT_EQ(
      input_.Calls(),
      (std::vector<std::vector<InputRecord>>{{KeyRecord(0xFFFD, 0x4), KeyRecord(0xFFFD, 0x6)}}));
  EXPECT_TRUE(injector_.HeldKeys().empty());
}

TEST_F(InjectorTest, ButtonsAreReleasedAfterKeysInTheirOrder) {
  injector_.Apply(ButtonMsg("x2", true));
  injector_.Apply(ButtonMsg("left", true));
  injector_.Apply(KeyMsg("kd", "ShiftLeft"));
  // The held bits are the injector's own: x2 is held as 0x100, though its press below is sent with
  // flag 0x80 and data 2.
  EXPECT_EQ(injector_.HeldButtons(), kHeldLeft | kHeldX2);
  EXPECT_EQ(input_.Calls()[0], (std::vector<InputRecord>{MouseRecord(0x80, 2)}));
  EXPECT_EQ(input_.Calls()[1], (std::vector<InputRecord>{MouseRecord(0x2)}));
  input_.Clear();
  injector_.Apply(Msg("rel"));
  // x2 was pressed before left but is released after it, as the button table sets the order. The
  // x2 release needs data 2 again, since flag 0x100 alone would not say which X button.
  EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{
                                {KeyRecord(0x2A, 0xA), MouseRecord(0x4), MouseRecord(0x100, 2)}}));
  EXPECT_EQ(injector_.HeldButtons(), 0u);
}

TEST_F(InjectorTest, ButtonNamesAndTheirFlags) {
  const std::tuple<const char*, uint32_t, uint32_t, int32_t> cases[] = {
      {"left", 0x2, 0x4, 0},  {"right", 0x8, 0x10, 0}, {"middle", 0x20, 0x40, 0},
      {"x1", 0x80, 0x100, 1}, {"x2", 0x80, 0x100, 2},
  };
  // The x1 and x2 rows have the same flags and differ only in data, 1 against 2, so mixing them up
  // would fail here.
  for (const auto& [name, down, up, data] : cases) {
    input_.Clear();
    injector_.Button(name, true);
    injector_.Button(name, false);
    EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{{MouseRecord(down, data)},
                                                                     {MouseRecord(up, data)}}))
        << name;
  }
}

TEST_F(InjectorTest, ComboPressesInOrderAndReleasesInReverse) {
  const std::string_view keys[] = {"ControlLeft", "ShiftLeft", "Escape"};
  injector_.Combo(keys);
  // Six calls of one record each, because Combo goes through Key for every step. Escape, pressed
  // last, is released first, while both modifiers are still down.
  EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{{KeyRecord(0x1D, 0x8)},
                                                                   {KeyRecord(0x2A, 0x8)},
                                                                   {KeyRecord(0x01, 0x8)},
                                                                   {KeyRecord(0x01, 0xA)},
                                                                   {KeyRecord(0x2A, 0xA)},
                                                                   {KeyRecord(0x1D, 0xA)}}));
  EXPECT_TRUE(injector_.HeldKeys().empty());
}

// Key records the press before sending and ignores the outcome, so the later ReleaseAll still has
// something to release. Clearing in between leaves only that release to compare.
TEST_F(InjectorTest, AFailedSendStillHoldsTheKey) {
  input_.refuse = true;
  injector_.Apply(KeyMsg("kd", "KeyB"));
  input_.refuse = false;
  input_.Clear();
  injector_.ReleaseAll();
  EXPECT_EQ(input_.Calls(), (std::vector<std::vector<InputRecord>>{{KeyRecord(0x30, 0xA)}}));
}

TEST_F(InjectorTest, ForgetSendsNothingAndEmptiesTheHeldState) {
  injector_.Apply(KeyMsg("kd", "KeyA"));
  injector_.Apply(ButtonMsg("right", true));
  input_.Clear();
  injector_.Forget();
  EXPECT_TRUE(input_.Calls().empty());
  // Sending nothing in Forget is not proof enough; an empty ReleaseAll shows that the key and the
  // button are no longer held.
  injector_.ReleaseAll();
  EXPECT_TRUE(input_.Calls().empty());
}

// A release racing its press on other threads never reaches the system first: each change of
// the held state is sent with it.
TEST_F(InjectorTest, NoReleaseIsSentBeforeItsPress) {
  constexpr int kRounds = 2000;
  std::thread presser([&] {
    for (int i = 0; i < kRounds; ++i) injector_.Key("KeyA", true);
  });
  std::thread releaser([&] {
    for (int i = 0; i < kRounds; ++i) injector_.ReleaseAll();
  });
  presser.join();
  releaser.join();
  // The presser may finish last and leave the key held, so one more release is needed for the
  // replay to end with the key up.
  injector_.ReleaseAll();
  // Replayed in order, every release follows a press that it releases.
  bool down = false;
  // Several presses in a row are fine, as the key just stays down. Two releases without a press
  // between them fail, because ReleaseAll empties the held state under the same lock as its send.
  for (const auto& call : input_.Calls()) {
    for (const InputRecord& r : call) {
      if (r.flags & platform::kKeyUp) {
        EXPECT_TRUE(down) << "a release before its press";
        down = false;
      } else {
        down = true;
      }
    }
  }
  EXPECT_FALSE(down);
}

}  // namespace
}  // namespace vls::session
