// The service's Bridge over a real pipe: the test plays the session helper on the other end and
// the session's direct link behind the bridge.
#include "agent/internal/session/helper/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "agent/internal/session/pipes/pipe_pair_for_tests.hpp"
#include "agent/internal/session/transport/relay_fakes_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::session {
namespace {

using base::testing::Eventually;
namespace kind = helper_kind;

constexpr std::string_view kMark = R"({"t":"mark","n":1,"q":0,"s":1,"b":0})";
constexpr std::string_view kSignal = R"({"t":"rtc","kind":"offer","sdp":"v=0 x"})";

std::string text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

LinkBytes linkBytes(std::string_view s) { return LinkBytes(s.begin(), s.end()); }

// A direct link that journals what the bridge hands it. While `gated`, SendFrame waits for
// `gate`, so that the test can fill the bridge's queue behind a frame in flight.
class gatedLink final : public Link {
 public:
  std::atomic<bool> direct{true};
  std::atomic<bool> gated{false};
  base::Event gate;
  std::atomic<int> sending{0};        // SendFrame calls begun
  mutable std::atomic<int> asked{0};  // Direct calls
  std::atomic<int> demotes{0};
  testing::Journal journal;
  base::Queue<LinkBytes> inputs{16};
  base::Queue<LinkBytes> outbound{16};
  base::Event done;

  void Close() override { done.Close(); }
  void Demote() override {
    ++demotes;
    direct = false;
  }
  bool Direct() const override {
    const bool d = direct.load();
    ++asked;
    return d;
  }
  const base::Event& Done() const override { return done; }
  base::Queue<LinkBytes>& Inputs() override { return inputs; }
  base::Queue<LinkBytes>& Outbound() override { return outbound; }
  bool SendFrame(std::span<const std::uint8_t> frame) override {
    ++sending;
    if (gated) gate.Wait();
    journal.Add("frame " + text(frame));
    return true;
  }
  void SendMark(std::span<const std::uint8_t> mark) override { journal.Add("mark " + text(mark)); }
  void Signal(std::span<const std::uint8_t> message) override {
    journal.Add("signal " + text(message));
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  ~BridgeTest() override {
    link_.gate.Close();
    link_.Close();
    pipe_.b->Close();
    pipe_.a->Close();
    if (run_.joinable()) run_.join();
  }

  // Runs the bridge (with the link or without one) and reads its desktop announcement.
  void start(bool withLink = true) {
    bridge_ = std::make_unique<Bridge>(*pipe_.a, w_, withLink ? &link_ : nullptr);
    run_ = std::thread([this] { bridge_->Run(); });
    helperMsg info = next();
    EXPECT_EQ(info.kind, kind::kDesktop);
  }
  void send(char k, std::string_view payload) { ASSERT_FALSE(writeMsg(*pipe_.b, k, payload)); }
  helperMsg next() {
    base::Result<helperMsg> msg = readMsg(*pipe_.b);
    EXPECT_TRUE(msg) << msg.error().message();
    return msg ? *msg : helperMsg{};
  }
  // The helper's "E", and the bridge's end with it; its tasks are joined after.
  std::string end() {
    send(kind::kEnd, "USER_TERMINATED");
    run_.join();
    std::optional<std::string> reason = bridge_->ended.TryReceive();
    bridge_.reset();
    return reason.value_or("none");
  }
  // The helper's messages handled so far: the bridge reads in order, so once the signal
  // `marker` reached the link, everything sent before it has been handled.
  void handled(std::string_view marker) {
    send(kind::kSignal, marker);
    ASSERT_TRUE(
        Eventually([&] { return !link_.journal.With("signal " + std::string(marker)).empty(); }));
  }

  testing::PipePair pipe_ = testing::NewPipePair();
  lockedWriter w_{*pipe_.a};
  gatedLink link_;
  std::unique_ptr<Bridge> bridge_;
  std::thread run_;
};

TEST_F(BridgeTest, FramesAndMarksReachTheLinkInTheirOrderAndAnUnreadableMarkIsDropped) {
  start();
  send(kind::kFrame, "a");
  send(kind::kMark, kMark);
  send(kind::kMark, R"({"t":"mark","n":0})");
  send(kind::kMark, "pas un repère");
  send(kind::kFrame, "b");
  send('Z', "inconnu");
  send(kind::kSignal, kSignal);
  send(kind::kLeaveDirect, "");
  EXPECT_EQ(end(), "USER_TERMINATED");
  std::vector<std::string> direct;
  for (std::string& line : link_.journal.Lines()) {
    if (line.starts_with("frame") || line.starts_with("mark")) direct.push_back(line);
  }
  EXPECT_EQ(direct, (std::vector<std::string>{"frame a", "mark " + std::string(kMark), "frame b"}));
  EXPECT_EQ(link_.journal.With("signal"),
            std::vector<std::string>{"signal " + std::string(kSignal)});
  EXPECT_EQ(link_.demotes.load(), 1);
}

TEST_F(BridgeTest, AFrameFindingTheQueueFullDemotesTheLinkAndAMarkIsDropped) {
  link_.gated = true;
  start();
  send(kind::kFrame, "0");
  ASSERT_TRUE(Eventually([&] { return link_.sending.load() == 1; }));
  // Behind the frame in flight: the queue's places, then one frame and one mark too many.
  for (size_t i = 1; i <= kBridgeDirectQueue + 1; ++i) send(kind::kFrame, std::to_string(i));
  send(kind::kMark, kMark);
  handled(R"({"t":"rtc","kind":"offer","sdp":"v=0 1"})");
  EXPECT_EQ(link_.demotes.load(), 1);
  link_.gate.Close();
  EXPECT_EQ(end(), "USER_TERMINATED");
  std::vector<std::string> expected;
  for (size_t i = 0; i <= kBridgeDirectQueue; ++i) expected.push_back("frame " + std::to_string(i));
  EXPECT_EQ(link_.journal.With("frame"), expected);
  EXPECT_TRUE(link_.journal.With("mark").empty());
  EXPECT_EQ(link_.demotes.load(), 1);
}

TEST_F(BridgeTest, TheLinksSignalsGoToTheHelperAndItsInputsOnlyWhileDirect) {
  link_.direct = false;
  start();
  ASSERT_TRUE(link_.inputs.TrySend(linkBytes("i1")));
  // Once the pump has asked whether the link is direct, it has dropped i1.
  ASSERT_TRUE(Eventually([&] { return link_.asked.load() == 1; }));
  link_.direct = true;
  ASSERT_TRUE(link_.inputs.TrySend(linkBytes("i2")));
  ASSERT_TRUE(link_.outbound.TrySend(linkBytes(kSignal)));
  std::set<std::pair<char, std::string>> got;
  for (int i = 0; i < 2; ++i) {
    helperMsg msg = next();
    got.emplace(msg.kind, msg.payload);
  }
  EXPECT_EQ(got, (std::set<std::pair<char, std::string>>{{kind::kInput, "i2"},
                                                         {kind::kSignal, std::string(kSignal)}}));
  EXPECT_EQ(end(), "USER_TERMINATED");
}

TEST_F(BridgeTest, WithoutALinkTheDirectPathsMessagesAreIgnored) {
  start(false);
  send(kind::kFrame, "a");
  send(kind::kMark, kMark);
  send(kind::kSignal, kSignal);
  send(kind::kLeaveDirect, "");
  EXPECT_EQ(end(), "USER_TERMINATED");
  EXPECT_TRUE(link_.journal.Lines().empty());
  EXPECT_EQ(link_.demotes.load(), 0);
}

}  // namespace
}  // namespace vls::session
