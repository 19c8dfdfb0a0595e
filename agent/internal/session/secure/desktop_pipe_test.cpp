// The helper's desktop pipe in pipe mode, over a real pipe: the test plays the service on the
// other end (it reads the "C" requests) and the helper's pipe reader (it delivers "B" and "c").
// The answer's time-out runs on a FakeClock.
#include "agent/internal/session/secure/desktop_pipe.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "agent/internal/session/pipes/pipe_pair_for_tests.hpp"

namespace vls::session {
namespace {

namespace kind = helper_kind;
using namespace std::chrono_literals;

constexpr std::string_view kSecure = R"({"t":"desktop","secure":true,"sas":true})";
constexpr std::string_view kEpoch4 = R"({"worker":{"active":true,"epoch":4}})";

class DesktopPipeTest : public ::testing::Test {
 protected:
  DesktopPipeTest() {
    desktop_.onInfo = [this](const protocol::ServiceMessage& msg) { told_.push_back(msg); };
  }
  ~DesktopPipeTest() override {
    desktop_.close();
    if (call_.valid()) call_.wait();
  }

  // A status request on a thread of its own, as the status poll makes it.
  void callStatus() {
    call_ = std::async(std::launch::async,
                       [this] { return desktop_.worker(SecureRequest{.op = "status"}); });
  }
  // The request as the service reads it.
  helperMsg request() {
    base::Result<helperMsg> msg = readMsg(*pipe_.b);
    EXPECT_TRUE(msg) << msg.error().message();
    return msg ? *msg : helperMsg{};
  }

  testing::PipePair pipe_ = testing::NewPipePair();
  lockedWriter w_{*pipe_.a};
  base::FakeClock clock_{base::Time::Unix(1700000000, 0)};
  DesktopPipe desktop_{w_, clock_};
  std::vector<protocol::ServiceMessage> told_;  // from the reader's thread, which is the test's
  std::future<WorkerOutcome> call_;
};

TEST_F(DesktopPipeTest, NothingIsAskedBeforeTheServiceSaysTheSecureDesktopIsThere) {
  WorkerOutcome before = desktop_.worker(SecureRequest{.op = "status"});
  EXPECT_TRUE(base::Is(before.err, errSecureUnavailable)) << before.err.message();
  EXPECT_TRUE(desktop_.deliver(kind::kDesktop, R"({"t":"desktop"})"));
  EXPECT_FALSE(desktop_.ready());
  EXPECT_TRUE(desktop_.deliver(kind::kDesktop, kSecure));
  EXPECT_TRUE(desktop_.ready());
  EXPECT_TRUE(desktop_.sas());
  ASSERT_EQ(told_.size(), 2u);
  EXPECT_TRUE(told_[1].secure);

  // Only "B" and "c" are the desktop pipe's.
  EXPECT_FALSE(desktop_.deliver(kind::kSignal, "{}"));
  EXPECT_FALSE(desktop_.deliver(kind::kInput, "{}"));

  callStatus();
  helperMsg req = request();  // the first thing written: nothing was sent before
  EXPECT_EQ(req.kind, kind::kDesktopRequest);
  EXPECT_EQ(req.payload, R"({"worker":{"op":"status"}})");
  EXPECT_TRUE(desktop_.deliver(kind::kDesktopReply, kEpoch4));
  WorkerOutcome answered = call_.get();
  EXPECT_FALSE(answered.err) << answered.err.message();
  EXPECT_TRUE(answered.answer.active);
  EXPECT_EQ(answered.answer.epoch, 4u);
  EXPECT_FALSE(desktop_.closed());
}

TEST_F(DesktopPipeTest, NoReplyWithinThreeSecondsClosesThePipeAndALateReplyIsIgnored) {
  ASSERT_TRUE(desktop_.deliver(kind::kDesktop, kSecure));
  callStatus();
  EXPECT_EQ(request().kind, kind::kDesktopRequest);
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(kDesktopCallTimeout - 1ns);
  EXPECT_EQ(clock_.PendingTimers(), 1u);  // still waiting
  clock_.Advance(1ns);
  WorkerOutcome timedOut = call_.get();
  EXPECT_TRUE(base::Is(timedOut.err, errDesktopCallTimedOut)) << timedOut.err.message();
  EXPECT_EQ(timedOut.err.message(), "délai du bureau sécurisé dépassé");
  EXPECT_TRUE(desktop_.closed());
  EXPECT_FALSE(desktop_.ready());

  EXPECT_TRUE(desktop_.deliver(kind::kDesktopReply, kEpoch4));  // late: taken, and ignored
  WorkerOutcome after = desktop_.worker(SecureRequest{.op = "status"});
  EXPECT_TRUE(base::Is(after.err, errDesktopPipeClosed)) << after.err.message();
}

TEST_F(DesktopPipeTest, ASecondReplyThatNoCallClaimedClosesThePipe) {
  ASSERT_TRUE(desktop_.deliver(kind::kDesktop, kSecure));
  EXPECT_TRUE(desktop_.deliver(kind::kDesktopReply, kEpoch4));
  EXPECT_FALSE(desktop_.closed());
  EXPECT_TRUE(desktop_.deliver(kind::kDesktopReply, kEpoch4));
  EXPECT_TRUE(desktop_.closed());
  EXPECT_FALSE(desktop_.ready());
  EXPECT_FALSE(desktop_.sas());
}

TEST_F(DesktopPipeTest, AnAnnouncementAfterTheCloseMakesNothingReady) {
  desktop_.close();
  desktop_.close();  // once
  EXPECT_TRUE(desktop_.deliver(kind::kDesktop, kSecure));
  EXPECT_FALSE(desktop_.ready());
  EXPECT_FALSE(desktop_.sas());
  EXPECT_TRUE(told_.empty());
  WorkerOutcome after = desktop_.worker(SecureRequest{.op = "status"});
  EXPECT_TRUE(base::Is(after.err, errDesktopPipeClosed)) << after.err.message();
}

TEST_F(DesktopPipeTest, EachFailureOfACallClosesThePipe) {
  struct Case {
    const char* name;
    std::function<void(DesktopPipe&)> fail;  // once the request was read
    bool closedError;                        // errDesktopPipeClosed, else the decoding error
  };
  const Case cases[] = {
      {"closed while waiting", [](DesktopPipe& d) { d.close(); }, true},
      {"unreadable reply", [](DesktopPipe& d) { EXPECT_TRUE(d.deliver(kind::kDesktopReply, "{")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PipePair pipe = testing::NewPipePair();
    lockedWriter w(*pipe.a);
    DesktopPipe desktop(w, clock_);
    ASSERT_TRUE(desktop.deliver(kind::kDesktop, kSecure));
    auto call = std::async(std::launch::async,
                           [&] { return desktop.worker(SecureRequest{.op = "status"}); });
    base::Result<helperMsg> req = readMsg(*pipe.b);
    if (!req) desktop.close();
    ASSERT_TRUE(req) << req.error().message();
    c.fail(desktop);
    WorkerOutcome out = call.get();
    ASSERT_TRUE(out.err);
    EXPECT_EQ(base::Is(out.err, errDesktopPipeClosed), c.closedError) << out.err.message();
    EXPECT_TRUE(desktop.closed());
  }

  // A request that cannot be written: the service has gone.
  ASSERT_TRUE(desktop_.deliver(kind::kDesktop, kSecure));
  pipe_.b->Close();
  WorkerOutcome unwritten = desktop_.worker(SecureRequest{.op = "status"});
  EXPECT_TRUE(unwritten.err);
  EXPECT_TRUE(desktop_.closed());
}

TEST_F(DesktopPipeTest, AReplyWithAnErrorTextIsAFailureOfThatCallAlone) {
  ASSERT_TRUE(desktop_.deliver(kind::kDesktop, kSecure));
  callStatus();
  EXPECT_EQ(request().kind, kind::kDesktopRequest);
  EXPECT_TRUE(desktop_.deliver(kind::kDesktopReply,
                               R"({"worker":{"active":false,"epoch":0},"error":"Refusé."})"));
  WorkerOutcome refused = call_.get();
  EXPECT_EQ(refused.err.message(), "Refusé.");
  EXPECT_FALSE(desktop_.closed());
}

}  // namespace
}  // namespace vls::session
