// The helper's forwarding link over a real pipe: the test plays the service on the other end,
// reading what the link writes and handing it the service's messages as the helper's pipe
// reader does.
#include "agent/internal/session/helper/pipe_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "agent/internal/session/pipes/pipe_pair_for_tests.hpp"
#include "base/context.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::session {
namespace {

using base::testing::Eventually;
namespace kind = helper_kind;

std::string candidate(int i) {
  return R"({"t":"rtc","kind":"candidate","candidate":"candidate:)" + std::to_string(i) +
         R"( 1 udp 1 127.0.0.1 9 typ host","mid":"0"})";
}

std::string path(std::string_view where) {
  return R"({"t":"rtc","kind":"path","path":")" + std::string(where) + R"("})";
}

std::string text(const LinkBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::span<const std::uint8_t> bytes(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The helper's pipe reader, on a thread of its own; on every way out of a test the link is
// closed first, so that a reader still waiting for room in Outbound returns and can be joined.
class readerThread {
 public:
  readerThread(PipeLink& link, std::function<void()> body) : link_(link), t_(std::move(body)) {}
  ~readerThread() {
    link_.Close();
    join();
  }
  void join() {
    if (t_.joinable()) t_.join();
  }

 private:
  PipeLink& link_;
  std::thread t_;
};

class PipeLinkTest : public ::testing::Test {
 protected:
  // The next message the link wrote.
  helperMsg next() {
    base::Result<helperMsg> msg = readMsg(*pipe_.b);
    EXPECT_TRUE(msg) << msg.error().message();
    return msg ? *msg : helperMsg{};
  }
  // What Outbound holds, oldest first.
  std::vector<std::string> outbound() {
    std::vector<std::string> out;
    while (std::optional<LinkBytes> m = link_.Outbound().TryReceive()) out.push_back(text(*m));
    return out;
  }

  testing::PipePair pipe_ = testing::NewPipePair();
  lockedWriter w_{*pipe_.a};
  PipeLink link_{w_};
};

TEST_F(PipeLinkTest, ASignalOfTheServiceWaitsForRoomInOutboundAndKeepsItsPlace) {
  constexpr int kSignals = 300;
  std::atomic<bool> allDelivered{false};
  readerThread reader(link_, [&] {
    for (int i = 0; i < kSignals; ++i) link_.deliver(kind::kSignal, candidate(i));
    allDelivered = true;
  });
  ASSERT_TRUE(Eventually([&] { return link_.Outbound().Size() == kPipeLinkQueue; }));
  // Nobody has taken anything yet: the one after the 128th is still waiting.
  EXPECT_FALSE(allDelivered.load());
  for (int i = 0; i < kSignals; ++i) {
    // A limit only so that a lost signal fails the test instead of hanging it.
    auto [wait, stop] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
    base::Result<LinkBytes> got = link_.Outbound().Receive(wait);
    stop();
    ASSERT_TRUE(got) << "signal " << i << ": " << got.error().message();
    ASSERT_EQ(text(*got), candidate(i));
  }
  reader.join();
  EXPECT_TRUE(allDelivered.load());
}

TEST_F(PipeLinkTest, ASignalWaitingForRoomGivesUpWhenTheLinkCloses) {
  for (size_t i = 0; i < kPipeLinkQueue; ++i) {
    link_.deliver(kind::kSignal, candidate(static_cast<int>(i)));
  }
  ASSERT_EQ(link_.Outbound().Size(), kPipeLinkQueue);
  std::atomic<bool> returned{false};
  readerThread reader(link_, [&] {
    link_.deliver(kind::kSignal, candidate(999));
    returned = true;
  });
  EXPECT_FALSE(returned.load());
  link_.Close();
  reader.join();
  EXPECT_TRUE(returned.load());
  std::vector<std::string> kept = outbound();
  ASSERT_EQ(kept.size(), kPipeLinkQueue);
  EXPECT_EQ(kept.back(), candidate(static_cast<int>(kPipeLinkQueue) - 1));
}

TEST_F(PipeLinkTest, OnlyTheAgentsSignalsReachOutboundAndAPathSetsTheDirectFlag) {
  struct Case {
    std::string payload;
    bool kept;
    bool directAfter;
  };
  const std::vector<Case> cases = {
      {R"({"t":"rtc","kind":"answer","sdp":"v=0 x"})", true, false},
      {R"({"t":"rtc","kind":"offer","sdp":"v=0 x"})", false, false},
      {"pas du JSON", false, false},
      {path("DIRECT"), true, true},
      {candidate(1), true, true},
      {path("RELAY"), true, false},
      {path("DIRECT"), true, true},  // without a demotion, DIRECT comes back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    link_.deliver(kind::kSignal, c.payload);
    std::vector<std::string> out = outbound();
    EXPECT_EQ(out, c.kept ? std::vector<std::string>{c.payload} : std::vector<std::string>{});
    EXPECT_EQ(link_.Direct(), c.directAfter);
  }
  // Other kinds are not the link's.
  link_.deliver(kind::kDesktopReply, candidate(2));
  link_.deliver(kind::kFrame, candidate(3));
  EXPECT_TRUE(outbound().empty());
  EXPECT_EQ(link_.Inputs().Size(), 0u);
}

TEST_F(PipeLinkTest, AfterADemotionDirectNeverComesBackButThePathIsStillQueued) {
  link_.deliver(kind::kSignal, path("DIRECT"));
  ASSERT_TRUE(link_.Direct());
  std::vector<std::thread> demoters;
  for (int i = 0; i < 3; ++i) demoters.emplace_back([&] { link_.Demote(); });
  for (std::thread& t : demoters) t.join();
  EXPECT_FALSE(link_.Direct());
  link_.deliver(kind::kSignal, path("DIRECT"));
  EXPECT_FALSE(link_.Direct());
  EXPECT_EQ(outbound(), (std::vector<std::string>{path("DIRECT"), path("DIRECT")}));

  // Exactly one "X", however many demotions. It is written by a task of its own, so it may come
  // before, between or after the two signals written meanwhile: three messages in all.
  link_.Signal(bytes(candidate(7)));
  link_.Signal(bytes(candidate(8)));
  int leaves = 0;
  std::vector<std::string> signals;
  for (int i = 0; i < 3; ++i) {
    helperMsg msg = next();
    if (msg.kind == kind::kLeaveDirect) {
      EXPECT_EQ(msg.payload, "");
      ++leaves;
    } else {
      EXPECT_EQ(msg.kind, kind::kSignal);
      signals.push_back(msg.payload);
    }
  }
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(signals, (std::vector<std::string>{candidate(7), candidate(8)}));
  // Nothing follows: once the link and its end are closed, the service reads the pipe's end.
  link_.Close();
  pipe_.a->Close();
  EXPECT_FALSE(readMsg(*pipe_.b));
}

TEST_F(PipeLinkTest, InputsAreKeptOnlyWhileDirectAndUpToTheQueue) {
  link_.deliver(kind::kInput, R"({"t":"kd","c":"KeyA"})");
  EXPECT_EQ(link_.Inputs().Size(), 0u);
  link_.deliver(kind::kSignal, path("DIRECT"));
  for (size_t i = 0; i < kPipeLinkQueue + 5; ++i) {
    link_.deliver(kind::kInput, "input " + std::to_string(i));  // never waits
  }
  EXPECT_EQ(link_.Inputs().Size(), kPipeLinkQueue);
  std::optional<LinkBytes> first = link_.Inputs().TryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ(text(*first), "input 0");
}

TEST_F(PipeLinkTest, FramesAndMarksGoToTheServiceOnlyWhileDirect) {
  EXPECT_FALSE(link_.SendFrame(bytes("frame 1")));
  link_.SendMark(bytes("mark 1"));
  link_.deliver(kind::kSignal, path("DIRECT"));
  EXPECT_TRUE(link_.SendFrame(bytes("frame 2")));
  link_.SendMark(bytes("mark 2"));
  link_.Signal(bytes(candidate(1)));
  struct Expected {
    char kind;
    std::string payload;
  };
  for (const Expected& e : {Expected{kind::kFrame, "frame 2"}, Expected{kind::kMark, "mark 2"},
                            Expected{kind::kSignal, candidate(1)}}) {
    helperMsg msg = next();
    EXPECT_EQ(msg.kind, e.kind);
    EXPECT_EQ(msg.payload, e.payload);
  }
  // The service has gone: a frame is not taken.
  pipe_.b->Close();
  EXPECT_TRUE(Eventually([&] { return !link_.SendFrame(bytes("frame 3")); }));
}

TEST_F(PipeLinkTest, CloseClosesDoneOnce) {
  EXPECT_FALSE(link_.Done().IsClosed());
  link_.Close();
  link_.Close();
  EXPECT_TRUE(link_.Done().IsClosed());
}

}  // namespace
}  // namespace vls::session
