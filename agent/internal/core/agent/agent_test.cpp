// The main loop with fake neighbours, on a fake clock.
#include "agent/internal/core/agent/agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;

// Each call takes the next scripted error and returns it at once. With the script empty it blocks
// until the context ends and returns the context's error, as a connection that stays up would.
class FakeGateway final : public GatewaySession {
 public:
  base::Error session(const base::Context& ctx, const config::State&, const config::CertPool&,
                      const identity::ClientCertificate&) override {
    std::optional<base::Error> next;
    {
      // The lock covers only the script and is released before the wait below; held through it, it
      // would block any other user of mu until the cancellation.
      std::lock_guard lock(mu);
      if (!script.empty()) {
        next = script.front();
        script.pop_front();
      }
    }
    calls++;
    if (next) return *next;
    ctx.Done().Wait();
    return ctx.Err();
  }
  std::mutex mu;
  std::deque<base::Error> script;  // guarded by mu
  std::atomic<int> calls{0};
};

class FakeHelpDesk final : public HelpDesk {
 public:
  void setState(const config::State&, bool) override { states++; }
  void markRevoked() override { revoked++; }
  // The returned function counts the stop, so a test can tell trays that were started from trays
  // that were also stopped. It captures this, so the fake must outlive it.
  std::function<void()> startTrays(const base::Context&) override {
    trays++;
    return [this] { trays_stopped++; };
  }
  std::atomic<int> states{0}, revoked{0}, trays{0}, trays_stopped{0};
};

class FakeCommandRunner final : public CommandRunner {
 public:
  void run(const base::Context& ctx) override {
    runs++;
    ctx.Done().Wait();
  }
  std::atomic<int> runs{0};
};

class FakeEnrolment final : public Enrolment {
 public:
  // A preset state is returned at once. Without one the call stands for an enrolment still
  // waiting: it ends only with the context, and fails with that context's error.
  base::Result<config::State> ensureEnrolled(const base::Context& ctx,
                                             const config::Config&) override {
    if (state) return *state;
    ctx.Done().Wait();
    return base::Fail(ctx.Err());
  }
  std::optional<config::State> state;
};

// Reads the certificate from the source tree, or from under the working directory when
// VLS_SOURCE_DIR is not set. A file that cannot be opened gives an empty string, not an error.
std::string CaPem() {
  const char* source = std::getenv("VLS_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(source ? source : ".") /
                   "agent/internal/provision/profile/ca.pem");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the state is made here: no key is created under key_name, which the missing-key test relies
// on.
config::State EnrolledState(std::string status) {
  config::State s;
  s.agent_id = "agt-7";
  s.status = std::move(status);
  s.key_provider = "Microsoft Software Key Storage Provider";
  s.key_name = "VelistoAgent-00112233";
  return s;
}

class AgentTest : public ::testing::Test {
 protected:
  // The fakes replace the agent's neighbours before any test runs it. dir_, clock_ and random_ are
  // declared above agent_, so they exist when its constructor receives them.
  AgentTest()
      : clock_(base::Time::Unix(1767225600)),
        agent_(config::NewPaths(dir_.path()), true, logging::Logger(),
               platform::NewKeyStorageForTests(dir_.path() / "platform"), clock_, random_) {
    agent_.help = help_;
    agent_.cmds = cmds_;
    agent_.gateway = gateway_;
    agent_.enrolment = enrolment_;
  }
  ~AgentTest() override { cancel_(); }

  // A health file that is missing or cannot be loaded reads as a default Health, so tests can poll
  // before the agent has first written it.
  config::Health Health() {
    return config::LoadHealth(agent_.basics().paths).value_or(config::Health{});
  }

  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  base::FakeRandom random_;
  std::shared_ptr<FakeHelpDesk> help_ = std::make_shared<FakeHelpDesk>();
  std::shared_ptr<FakeCommandRunner> cmds_ = std::make_shared<FakeCommandRunner>();
  std::shared_ptr<FakeGateway> gateway_ = std::make_shared<FakeGateway>();
  std::shared_ptr<FakeEnrolment> enrolment_ = std::make_shared<FakeEnrolment>();
  // Declared before the agent: the agent's destructor needs the context to be done.
  base::Context ctx_;
  base::CancelFunc cancel_;
  Agent agent_;
};

TEST_F(AgentTest, UpgradeRequiredWaitsSixHoursThenRevocationEndsConnecting) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  {
    std::lock_guard lock(gateway_->mu);
    // The first session ends with the upgrade close and leads to the long wait; the second ends
    // with the revocation. A third call would find the script empty and block.
    gateway_->script = {NewCloseError(kCloseUpgradeRequired, "version refusée"), errRevoked};
  }
  agent_.setEnrolledState(EnrolledState("ACTIVE"));
  std::atomic<bool> done{false};
  // Starts as an error, so the EXPECT_FALSE after the join passes only if the loop really returned
  // without one.
  base::Error result = base::New("pas fini");
  std::thread loop([&] {
    result = agent_.reconnectLoop(ctx_, config::CertPool(), identity::ClientCertificate());
    done = true;
  });

  // The timer must be armed before the clock moves: a wait armed after an Advance would count from
  // the later time and end later than the steps below expect.
  ASSERT_TRUE(clock_.WaitForTimers(1));  // the 6 h wait
  EXPECT_EQ(gateway_->calls, 1);
  config::Health health = Health();
  EXPECT_EQ(health.status, "disconnected");
  EXPECT_EQ(health.detail, "websocket: close 4426 (version refusée)");
  EXPECT_EQ(health.agent_id, "agt-7");

  // Stops 1 ms short of the six hours to show that no dial comes early; the next step crosses the
  // end.
  clock_.Advance(6h - 1ms);
  EXPECT_EQ(gateway_->calls, 1);
  clock_.Advance(1ms);
  // The loop runs on its own thread, so its reaction to the clock has to be polled for.
  ASSERT_TRUE(Eventually([&] { return Health().status == "revoked"; }));
  EXPECT_EQ(gateway_->calls, 2);
  EXPECT_EQ(Health().detail, "Agent révoqué par le serveur");
  // Health first, then the broker and the state file.
  EXPECT_TRUE(Eventually([&] {
    auto stored = config::LoadState(agent_.basics().paths);
    return stored && stored->status == "REVOKED";
  }));
  EXPECT_EQ(help_->revoked, 1);
  EXPECT_FALSE(done);  // a revoked agent waits for the stop

  cancel_();
  loop.join();
  EXPECT_FALSE(result);
  // Still two after the stop: the revoked loop did not try another session.
  EXPECT_EQ(gateway_->calls, 2);
}

TEST_F(AgentTest, FailedActivationOfARenewedCertificateEndsTheLoopWithoutDisconnectedHealth) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  {
    std::lock_guard lock(gateway_->mu);
    gateway_->script = {errCertActivate};
  }
  agent_.setEnrolledState(EnrolledState("ACTIVE"));
  // Called on the test's own thread: the loop has to return by itself, since nobody would advance
  // the clock to end a wait.
  base::Error err = agent_.reconnectLoop(ctx_, config::CertPool(), identity::ClientCertificate());
  EXPECT_TRUE(err);
  // The status from before the session is still there, so the failure did not overwrite it.
  EXPECT_EQ(Health().status, "connecting");
  EXPECT_EQ(clock_.PendingTimers(), 0u);  // no wait was armed
}

TEST_F(AgentTest, RevokedStateAtStartStartsNothingAndStopsCleanly) {
  ASSERT_FALSE(
      config::SaveConfig(agent_.basics().paths, config::Config{"https://gw.example", CaPem()}));
  // The fake enrolment hands this state over at once, so Run learns of the revocation without any
  // gateway session.
  enrolment_->state = EnrolledState("REVOKED");
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  base::Error result = base::New("pas fini");
  std::thread run([&] { result = agent_.Run(ctx_); });

  ASSERT_TRUE(Eventually([&] { return Health().status == "revoked"; }));
  EXPECT_EQ(Health().detail, "Agent révoqué");
  // The health loop rewrites the file every 10 s.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Taken once a timer is armed and before the clock moves, so a later updated_at can only come
  // from a rewrite after the Advance.
  base::Time before = Health().updated_at;
  clock_.Advance(10s);
  ASSERT_TRUE(Eventually([&] { return Health().updated_at.After(before); }));

  cancel_();
  run.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(Health().status, "stopped");
  EXPECT_EQ(Health().detail, "Service arrêté");
  // These four zeros are read after Run has returned: a revoked agent opens no session, passes no
  // state to the help desk, and starts neither trays nor command runner.
  EXPECT_EQ(gateway_->calls, 0);
  EXPECT_EQ(help_->states, 0);
  EXPECT_EQ(help_->trays, 0);
  EXPECT_EQ(cmds_->runs, 0);
}

// enrolment_->state stays unset, so ensureEnrolled blocks until the cancellation.
TEST_F(AgentTest, StopDuringTheEnrolmentWaitReturnsTheCancellation) {
  ASSERT_FALSE(
      config::SaveConfig(agent_.basics().paths, config::Config{"https://gw.example", CaPem()}));
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  base::Error result;
  std::thread run([&] { result = agent_.Run(ctx_); });
  ASSERT_TRUE(Eventually([&] { return Health().status == "enrolling"; }));
  cancel_();
  run.join();
  // Unlike a stop while revoked, which returns no error, a stop during enrolment hands the
  // cancellation back to the caller.
  EXPECT_TRUE(base::Is(result, base::ErrCanceled));
  EXPECT_EQ(Health().status, "stopped");
}

TEST_F(AgentTest, MissingKeyEndsRunAfterStartingTraysAndCommandRunner) {
  ASSERT_FALSE(
      config::SaveConfig(agent_.basics().paths, config::Config{"https://gw.example", CaPem()}));
  enrolment_->state = EnrolledState("ACTIVE");
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  // The key storage holds no such key.
  base::Error result = agent_.Run(ctx_);
  EXPECT_NE(result.message().find("clé agent \"VelistoAgent-00112233\" introuvable ("),
            std::string::npos)
      << result.message();
  EXPECT_NE(result.message().find(") : ré-enrollment nécessaire"), std::string::npos);
  EXPECT_EQ(help_->states, 1);
  EXPECT_EQ(help_->trays, 1);
  // The stop function from startTrays is called on this failing path too.
  EXPECT_EQ(help_->trays_stopped, 1);
  EXPECT_TRUE(Eventually([&] { return cmds_->runs == 1; }));
  EXPECT_EQ(Health().status, "stopped");
}

}  // namespace
}  // namespace vls::core
