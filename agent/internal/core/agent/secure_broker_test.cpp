/*
 * Checks the desktop broker one request at a time, with a scripted worker in place of the real
 * process and fakes for the registry, SendSAS, sessions and clock. `broker()` builds a handler
 * over the fixture's host and target; a test calls it with a worker request or a Ctrl+Alt+Del
 * request, then compares the reply with the operations the worker saw and with the way the session
 * was ended, kept in `ends_`. Recording the end does not cancel the context, so a handler can
 * still be called afterwards. Time moves only through `clock_.Advance`, which makes the two-second
 * interval exact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_secure_attention.hpp"
#include "base/clock.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using session::DesktopReply;
using session::DesktopRequest;
using session::SecureRequest;
using session::SecureResponse;

constexpr std::string_view kPolicyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// A worker that answers from a script (the shown secure desktop once the script is used up)
// and records each request's operation.
class ScriptedWorker final : public secureWorkerProcess {
 public:
  base::Result<SecureResponse> Call(const base::Context&, const SecureRequest& request) override {
    std::lock_guard lock(mu_);
    // Recorded before the answer is chosen, so a scripted failure counts as a request that reached
    // the worker.
    ops_.push_back(request.op);
    // With no script left the worker looks healthy, which is what lets a Ctrl+Alt+Del request get
    // past its status check.
    if (answers_.empty()) return SecureResponse{.active = true, .epoch = 3};
    base::Result<SecureResponse> next = answers_.front();
    answers_.pop_front();
    return next;
  }
  void closeClient() override {}
  void Close() override {}

  void answer(base::Result<SecureResponse> next) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(next));
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(mu_);
    return ops_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<base::Result<SecureResponse>> answers_;
  std::vector<std::string> ops_;
};

class SecureBrokerTest : public ::testing::Test {
 public:
  SecureBrokerTest() {
    host_.system = fakes_.system();
    host_.registry = registry_;
    host_.attention = attention_;
    host_.clock = &clock_;
    host_.machine = true;
    // An allowed policy from the start, so that a test about the broker does not also write the
    // registry value and log it.
    setPolicy(platform::Value::Dword(1));
  }

  // A separate function because a fatal assertion expands to a `return` that a constructor does
  // not permit; a failure here does not stop the caller.
  void setPolicy(const platform::Value& value) {
    auto key = registry_->CreateKey(platform::RootKey::kLocalMachine, kPolicyKey,
                                    platform::KeyAccess::kAllAccess);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetValue("SoftwareSASGeneration", value));
  }

  // A null `worker` stands for `worker_`, so the test without a worker has to call
  // secureBrokerHandler itself. Each call makes a new broker with its own interval, and the
  // handler must not outlive the fixture, which its callback captures.
  session::DesktopHandler broker(bool control = true, secureWorkerProcess* worker = nullptr,
                                 const base::Context& ctx = base::Background()) {
    return secureBrokerHandler(
        host_, ctx, worker ? worker : &worker_, target_,
        [this](bool byUser) { ends_.push_back(byUser ? "by the user" : "changed"); }, control,
        log_);
  }

  static DesktopRequest workerRequest(SecureRequest request) { return {.worker = request}; }
  static DesktopRequest sasRequest() { return {.sas = true}; }

  testing::runnerFakes fakes_;
  std::shared_ptr<platform::FakeRegistry> registry_ = std::make_shared<platform::FakeRegistry>();
  std::shared_ptr<platform::FakeSecureAttention> attention_ =
      std::make_shared<platform::FakeSecureAttention>();
  base::FakeClock clock_{base::Time::Unix(1700000000, 0)};
  secureHost host_;
  secureTarget target_{testing::kMarieSession,
                       {testing::kMarieSession, testing::kMarieSid, testing::kMarieLogon},
                       false};
  ScriptedWorker worker_;
  // One entry per call of the end callback, so a test also sees how often it ran.
  std::vector<std::string> ends_;
  std::shared_ptr<logging::testing::CapturedLog> captured_ =
      std::make_shared<logging::testing::CapturedLog>();
  logging::Logger log_ = logging::New(logging::Level::kInfo, {captured_});
};

TEST_F(SecureBrokerTest, WithoutAWorkerOrOnceTheSessionEndedNothingIsForwarded) {
  DesktopReply none = secureBrokerHandler(
      host_, base::Background(), nullptr, target_, [](bool) {}, true,
      log_)(workerRequest({.op = "status"}));
  EXPECT_EQ(none.error, kSecureDesktopUnavailable);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_EQ(broker(true, nullptr, ctx)(workerRequest({.op = "status"})).error,
            kSecureDesktopUnavailable);
  EXPECT_TRUE(worker_.ops().empty());
}

TEST_F(SecureBrokerTest, ATargetThatNoLongerHoldsEndsTheSession) {
  // Marie logged off and on again: a new logon session.
  fakes_.tokens->sessions[testing::kMarieSession].statistics.authentication_id = 8;
  DesktopReply reply = broker()(workerRequest({.op = "status"}));
  EXPECT_EQ(reply.error, kTextSessionChanged);
  EXPECT_EQ(ends_, std::vector<std::string>{"changed"});
  // The target is checked before the worker is asked, so not even a status gets through.
  EXPECT_TRUE(worker_.ops().empty());
}

// GCC 12 at -O2 sees the optional members of the table's requests as maybe uninitialised
// (a false positive of its aggregate initialisation).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(SecureBrokerTest, RequestsAreCheckedAgainAndControlIsRechecked) {
  struct Case {
    const char* name;
    DesktopRequest request;
    bool control;
    std::string error;  // "" when forwarded
  };
  protocol::InputMessage key{.t = "kd", .c = "KeyA"};
  // The two "input" rows differ only in `control`, so the flag alone decides between them. The
  // other rows refused for control are well formed too, or they would get the invalid text, which
  // is checked first.
  const Case cases[] = {
      {"status without control", workerRequest({.op = "status"}), false, ""},
      {"capture without control", workerRequest({.op = "capture", .level = 2}), false, ""},
      {"input without control", workerRequest({.op = "input", .epoch = 3, .input = key}), false,
       kTextControlRefused},
      {"release without control", workerRequest({.op = "release"}), false, kTextControlRefused},
      {"dinput without control",
       workerRequest({.op = "dinput", .input = key, .area = {0, 0, 800, 600}}), false,
       kTextControlRefused},
      {"drelease without control", workerRequest({.op = "drelease"}), false, kTextControlRefused},
      {"input with control", workerRequest({.op = "input", .epoch = 3, .input = key}), true, ""},
      {"a field the operation refuses", workerRequest({.op = "status", .level = 2}), true,
       kTextInvalidRequest},
      {"an operation outside the six", workerRequest({.op = "shutdown"}), true,
       kTextInvalidRequest},
      {"both members",
       {.worker = SecureRequest{.op = "status"}, .sas = true},
       true,
       kTextInvalidRequest},
      {"neither member", {}, true, kTextInvalidRequest},
  };
  for (const Case& c : cases) {
    // A new worker for each row makes the count plain: 1 when forwarded, 0 when refused.
    ScriptedWorker worker;
    DesktopReply reply = broker(c.control, &worker)(c.request);
    EXPECT_EQ(reply.error, c.error) << c.name;
    EXPECT_EQ(worker.ops().size(), c.error.empty() ? 1u : 0u) << c.name;
  }
  EXPECT_TRUE(ends_.empty());
}
#pragma GCC diagnostic pop

TEST_F(SecureBrokerTest, TheWorkersAnswerComesBackUnchangedAndItsEndEndsTheSession) {
  worker_.answer(SecureResponse{.active = true, .epoch = 4, .error = "stale_desktop"});
  worker_.answer(SecureResponse{.active = true, .epoch = 4, .terminated = true});
  worker_.answer(base::Fail(base::New("broken pipe")));
  // One handler takes the three answers in order: an ordinary error that ends nothing, the user's
  // stop, then a broken connection. The broker keeps no memory of the stop, so the third call
  // still reaches the worker.
  session::DesktopHandler handle = broker();
  DesktopReply stale = handle(workerRequest({.op = "status"}));
  EXPECT_TRUE(stale.error.empty());
  EXPECT_EQ(stale.worker.error, "stale_desktop");
  EXPECT_EQ(stale.worker.epoch, 4u);
  EXPECT_TRUE(ends_.empty());
  DesktopReply ended = handle(workerRequest({.op = "status"}));
  EXPECT_TRUE(ended.worker.terminated);
  EXPECT_EQ(ends_, std::vector<std::string>{"by the user"});
  EXPECT_EQ(handle(workerRequest({.op = "status"})).error, kSecureDesktopUnavailable);
}

TEST_F(SecureBrokerTest, CtrlAltDelIsSentAsTheUserAndLogged) {
  DesktopReply reply = broker()(sasRequest());
  EXPECT_TRUE(reply.error.empty()) << reply.error;
  EXPECT_TRUE(reply.sent);
  // The status check is the worker's whole part in it; the SAS itself goes through SendSAS.
  EXPECT_EQ(worker_.ops(), std::vector<std::string>{"status"});
  ASSERT_EQ(attention_->Sends().size(), 1u);
  EXPECT_EQ(attention_->Sends()[0].caller, testing::kMarieSid);
  EXPECT_FALSE(attention_->Sends()[0].as_user);
  std::vector<std::string> logged = captured_->With("Ctrl+Alt+Suppr envoyé à distance");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::HasSubstr(R"("session_windows":2)"));
}

TEST_F(SecureBrokerTest, TwoRequestsLessThanTwoSecondsApartGetTooSoonEvenAfterAFailure) {
  struct Case {
    const char* name;
    std::function<void(SecureBrokerTest&)> firstFails;
    std::string firstError;
  };
  // The failing rows fail after the request was counted: two at the worker's status, one at the
  // policy.
  const Case cases[] = {
      {"sent", [](SecureBrokerTest&) {}, ""},
      {"worker says terminated",
       [](SecureBrokerTest& t) { t.worker_.answer(SecureResponse{.terminated = true}); },
       kSecureDesktopUnavailable},
      {"worker error",
       [](SecureBrokerTest& t) { t.worker_.answer(SecureResponse{.error = "capture_failed"}); },
       kSecureDesktopUnavailable},
      {"policy forbids", [](SecureBrokerTest& t) { t.setPolicy(platform::Value::Dword(0)); },
       kTextSASForbidden},
  };
  for (const Case& c : cases) {
    setPolicy(platform::Value::Dword(1));
    // A new broker for each row starts with no earlier request, whatever the clock shows.
    session::DesktopHandler handle = broker();
    c.firstFails(*this);
    EXPECT_EQ(handle(sasRequest()).error, c.firstError) << c.name;
    // Undoes the row's failure, so that the next refusal can only come from the interval.
    setPolicy(platform::Value::Dword(1));
    clock_.Advance(1500ms);
    EXPECT_EQ(handle(sasRequest()).error, kTextTooSoon) << c.name;
    // 1500 ms + 500 ms = 2000 ms since the first request, and the refusal in between did not
    // restart the interval, or this one would come only 500 ms after it.
    clock_.Advance(500ms);
    DesktopReply third = handle(sasRequest());
    EXPECT_TRUE(third.sent) << c.name << ": " << third.error;
  }
}

TEST_F(SecureBrokerTest, ARequestRefusedForLackOfControlDoesNotCount) {
  session::DesktopHandler without = broker(false);
  EXPECT_EQ(without(sasRequest()).error, kTextControlRefused);
  // Control is checked before the worker is asked for its status and before the time is noted.
  EXPECT_TRUE(worker_.ops().empty());
  session::DesktopHandler with = broker(true);
  EXPECT_TRUE(with(sasRequest()).sent);
}

}  // namespace
}  // namespace vls::core
