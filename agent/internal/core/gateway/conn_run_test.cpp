// The life of one gateway connection (conn::run) against a scripted gateway socket, on a fake
// clock and scripted random draws: the hello and its acknowledgement, the ways a connection
// ends, heartbeats and pings, the inventory, the certificate checks and the activation of a
// renewed certificate, the dispatch of incoming messages and the single writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/gateway/conn.hpp"
#include "agent/internal/core/gateway/scripted_socket_for_tests.hpp"
#include "agent/internal/core/neighbours/backoff.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/inventory/inventory.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_system_info.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

namespace ct = config::testing;
using namespace std::chrono_literals;
using Body = agentv1::Envelope::BodyCase;
using logging::testing::CapturedLog;
using testing::ScriptedSocket;

// Real time, not the fake clock's: the longest a test waits for another thread. It is spent in
// full only when something expected has not happened.
constexpr auto kLimit = std::chrono::seconds(5);
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kPolicyKey = "SOFTWARE\\Policies\\ORVANE\\VELISTO";

// FakeRandom takes its draws as plain numbers of nanoseconds, so a drawn duration is written as
// Ns(6s).
constexpr uint64_t Ns(base::Duration d) { return static_cast<uint64_t>(d.count()); }

// What the neighbours of the connection saw, in order.
class Events {
 public:
  // Called from the connection's thread and from its tasks, so the order kept is the order in
  // which they took the lock. As the list changes under the lock WaitFor sleeps on, no event slips
  // between its check and its sleep.
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // A copy, so that a test can walk the list while the connection still adds to it.
  std::vector<std::string> All() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool Has(const std::string& event) const {
    std::vector<std::string> all = All();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  // For events that come from a task and may not have happened when Connect returns, such as
  // runner.attach. An event already recorded is found at once.
  bool WaitFor(const std::string& event) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kLimit, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Records the calls one connection makes. The others (setState, markRevoked, startTrays) do
// nothing here.
class RecordingHelpDesk final : public HelpDesk {
 public:
  explicit RecordingHelpDesk(Events& events) : events_(events) {}
  void setState(const config::State&, bool) override {}
  void markRevoked() override {}
  std::function<void()> startTrays(const base::Context&) override {
    return [] {};
  }
  void attach(const base::Context&, GatewayLink& link) override {
    attached = &link;
    events_.Add("help.attach");
  }
  void detach(GatewayLink&) override { events_.Add("help.detach"); }
  void onUpdate(const base::Context&, GatewayLink& link,
                const agentv1::HelpUpdate& update) override {
    // The suffix appears when the connection passed itself as the link, that is, the same object
    // attach received.
    events_.Add("help.update " + update.message_id() + (&link == attached ? " on the link" : ""));
  }
  void onAck(const agentv1::HelpRequestAck& ack) override {
    events_.Add("help.ack " + ack.request_id());
  }
  void onReplyAck(const agentv1::HelpReplyAck& ack) override {
    events_.Add("help.reply_ack " + ack.reply_id());
  }

  // Atomic because attach runs on the connection's thread, onUpdate on the read task, and the
  // tests read it from their own thread.
  std::atomic<GatewayLink*> attached{nullptr};

 private:
  Events& events_;
};

// Its attach re-sends until the connection ends, as a runner with results pending does.
class RecordingRunner final : public CommandRunner {
 public:
  explicit RecordingRunner(Events& events) : events_(events) {}
  void run(const base::Context&) override {}
  // Blocks until the task's context ends. The second event then shows that run cancelled this task
  // and waited for it before it called detach; an attach that returned at once would not prove
  // that order.
  void attach(const base::Context& ctx, GatewayLink&) override {
    events_.Add("runner.attach");
    ctx.Done().Wait();
    events_.Add("runner.attach returned");
  }
  void detach(GatewayLink&) override { events_.Add("runner.detach"); }
  void onCommand(const agentv1::AgentCommand& command) override {
    events_.Add("command " + command.command_id());
  }

 private:
  Events& events_;
};

// Each offer becomes a session that lasts as long as its context.
class RecordingBroker final : public SessionBroker {
 public:
  explicit RecordingBroker(Events& events) : events_(events) {}
  // Both events carry the session id, so ExpectNeighboursReleased can match each offer with its
  // end.
  void onSessionOffer(const base::Context& ctx, GatewayLink&,
                      const agentv1::SessionOffer& offer) override {
    events_.Add("offer " + offer.session_id());
    ctx.Done().Wait();
    events_.Add("offer " + offer.session_id() + " ended");
  }

 private:
  Events& events_;
};

class RecordingPoller final : public UpdatePoller {
 public:
  explicit RecordingPoller(Events& events) : events_(events) {}
  // Stays until the context ends, so that "poll ended" shows the connection did not leave its poll
  // behind.
  void pollUpdates(const base::Context& ctx, GatewayLink&) override {
    events_.Add("poll");
    ctx.Done().Wait();
    events_.Add("poll ended");
  }

 private:
  Events& events_;
};

// Wants 36 characters: hyphens at 8, 13, 18 and 23, lowercase hexadecimal elsewhere, the version
// digit 4 at position 14 and one of 8, 9, a or b at 19, which marks the variant. Uppercase digits
// fail.
bool IsUuidV4(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

base::Time TimeOf(const google::protobuf::Timestamp& t) {
  return base::Time::Unix(t.seconds(), t.nanos());
}

// mutable_hello_ack sets the body even when `fill` does nothing. An empty `fill` thus gives a
// valid acknowledgement with interval 0 (so 60 s), no server time, no device names and an unset
// state (so ACTIVE).
agentv1::Envelope HelloAckWith(const std::function<void(agentv1::HelloAck&)>& fill) {
  agentv1::Envelope envelope;
  fill(*envelope.mutable_hello_ack());
  return envelope;
}

// `fill` chooses the body by touching one of the fields; an envelope it left alone would have no
// body.
template <typename Fill>
agentv1::Envelope EnvelopeWith(Fill fill) {
  agentv1::Envelope envelope;
  fill(envelope);
  return envelope;
}

// Runs a real conn and a real Agent over a scripted socket, with the clock, the random draws and
// the HTTPS answer in the test's hands. The usual path is Connect, then Step or RunFor to move
// time, then Ended for the error. The connection's thread uses the members, so it must be joined
// before any of them is replaced or destroyed.
class ConnRunTest : public ::testing::Test {
 protected:
  ConnRunTest()
      : clock_(base::Time::Unix(base::Time::FromSystem(std::chrono::system_clock::now()).Unix())),
        random_({Ns(6s)}),  // every jitter of 60 s comes out as 60 s
        log_(std::make_shared<CapturedLog>(kLimit)),
        agent_(config::NewPaths(dir_.path() / "data"), false,
               logging::New(logging::Level::kInfo, {log_}, clock_), nullptr, clock_, random_) {
    // The state, health and certificate chain are saved under the data directory, so it must exist
    // before a connection starts.
    std::filesystem::create_directories(agent_.basics().paths.StateDir);
    help_ = std::make_shared<RecordingHelpDesk>(events_);
    agent_.help = help_;
    agent_.cmds = std::make_shared<RecordingRunner>(events_);
    agent_.offers = std::make_shared<RecordingBroker>(events_);
    agent_.updates = std::make_shared<RecordingPoller>(events_);

    // Start hands this record to the Agent each time, so what a HelloAck changed on one connection
    // does not reach the next.
    state_.agent_id = "agt-1";
    state_.status = "ACTIVE";
    state_.display_name = "PC-ACCUEIL";
    state_.organization_name = "Cabinet Martin";
    state_.site_name = "Lyon";
    state_.gateway_url = "wss://127.0.0.1:8443/agent/v1/connect";
    state_.key_provider = std::string(platform::kSoftwareKeyStorageProvider);
    state_.key_name = "conn-test";
    state_.key_machine = true;

    // When no key can be made the constructor goes on with device_key_ empty, and
    // UseCertificateWithLeft then reports the failure.
    auto key = identity::CreateKey(platform::NewKeyStorageForTests(dir_.path() / "platform"),
                                   platform::kSoftwareKeyStorageProvider, "conn-test", true);
    EXPECT_TRUE(key) << key.error().message();
    if (key) device_key_ = *key;
    // Valid for ten years, longer than every device certificate the tests issue from it.
    ca_ = ct::MakeCert({.cn = "agents CA",
                        .key = ca_key_.get(),
                        .kind = ct::Kind::kCA,
                        .not_after = 3650L * 86400});
    // Sixty days is well above the 30-day renewal limit, so a test that does not set less sees no
    // renewal.
    UseCertificateWithLeft(std::chrono::hours(24 * 60));

    socket_ = std::make_shared<ScriptedSocket>();
  }

  // Destroying a std::thread that is still joinable terminates the process, so a test that failed
  // halfway is stopped and joined here.
  ~ConnRunTest() override { EndRun(); }

  // --- Set-up -----------------------------------------------------------------------------------

  // A device certificate issued by the agents' CA, and the wall clock set so that exactly `left`
  // remains until its expiry.
  void UseCertificateWithLeft(base::Duration left) {
    ASSERT_TRUE(device_key_);
    long seconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
    // The certificate expires `left` plus one hour from real time, so setting the clock to its
    // expiry minus `left` puts the fake clock about an hour ahead of real time. The expiry is read
    // back from the certificate, which makes the time left exact to the nanosecond, as the cases
    // at 30 days need.
    std::shared_ptr<X509> leaf = DeviceCert(seconds + 3600);
    std::optional<base::Time> expiry = identity::certificateExpiry(leaf.get());
    ASSERT_TRUE(expiry);
    clock_.Set(expiry->Add(-left));
    // The chain is the device certificate followed by its issuer, the same order RenewalAnswer
    // uses.
    auto cert = device_key_->TLSCertificate(ct::Pem(leaf.get()) + ct::Pem(ca_.get()));
    ASSERT_TRUE(cert) << cert.error().message();
    cert_ = *cert;
  }

  // A certificate for the device key, as the gateway issues them, expiring `not_after` seconds
  // of real time from now.
  std::shared_ptr<X509> DeviceCert(long not_after) {
    return ct::MakeCert({.cn = "agt-1",
                         .key = device_key_->Public(),
                         .san = "URI:urn:velisto:agent:agt-1",
                         .eku = "clientAuth",
                         .not_after = not_after,
                         .issuer = ca_.get(),
                         .issuer_key = ca_key_.get()});
  }

  // Heartbeats every `period` for an acknowledged interval `interval`: the jitter draw that
  // gives it.
  void HeartbeatEvery(base::Duration interval, base::Duration period) {
    // run draws from the interval less a tenth upwards, and the fake draw is added to that lower
    // bound. For 600 s and 600 s it is 600 - 540 = 60 s. `period` must lie within a tenth of
    // `interval`, and the HelloAck must still ask for that interval. RunFor predicts the number of
    // heartbeats from heartbeat_period_.
    random_.SetValues({Ns(period - (interval - interval / 10))});
    heartbeat_period_ = period;
  }

  // --- One connection ---------------------------------------------------------------------------

  // Runs a new connection on a thread of its own over the current socket.
  void Start() {
    ConnDeps deps;
    deps.sources.registry = registry_;
    deps.sources.system_info = system_info_;
    deps.sources.clock = &clock_;
    deps.registry = registry_;
    // Plays the HTTPS side of a renewal. The request is recorded before the hook runs, so
    // WaitPosts can return while the answer is still held back. The hook runs outside the lock, or
    // Posts and WaitPosts would block for as long as it waits.
    deps.post = [this](const base::Context& ctx,
                       const HttpsRequest& request) -> base::Result<netpath::HttpResponse> {
      {
        std::lock_guard lock(post_mu_);
        posts_.push_back(request.request);
        post_changed_.notify_all();
      }
      if (answer_after_) answer_after_(ctx);
      return answer_;
    };
    // Must come before run, whose hello reads the key provider from this record.
    agent_.setEnrolledState(state_);
    conn_ = std::make_unique<conn>(agent_, socket_, cert_, pool_, std::move(deps));
    auto [ctx, cancel] = base::WithCancel(base::Background());
    stop_ = cancel;
    done_ = false;
    // The thread gets its own copy of the context, since the local one goes away when Start
    // returns.
    runner_ = std::thread([this, ctx = ctx] {
      // run is called without the lock. The result and the flag then change together under it, so
      // Ended never sees the flag without the result.
      base::Error err = conn_->run(ctx);
      std::lock_guard lock(run_mu_);
      result_ = err;
      done_ = true;
      run_changed_.notify_all();
    });
    elapsed_ = 0s;
  }

  // Start, the hello read, the acknowledgement `ack` pushed, and `armed` timers armed.
  void Connect(const agentv1::Envelope& ack = HelloAckWith([](agentv1::HelloAck&) {}),
               size_t armed = 4) {
    // Timers are armed only after the acknowledgement, so waiting for them also proves that it was
    // handled. The usual four are heartbeat, ping, inventory and certificate check. During a
    // renewal the certificate timer is stopped, which leaves three; once a renewed certificate
    // waits, the activation timer makes four again.
    Start();
    ASSERT_TRUE(socket_->WaitWritten(Body::kHello, 1));
    socket_->Push(ack);
    ASSERT_TRUE(clock_.WaitForTimers(armed, kLimit)) << clock_.PendingTimers();
  }

  // The error run returned; a test failure when it has not returned in real time.
  base::Error Ended() {
    // Waits in real time, because the fake clock does not move by itself. On a timeout it returns
    // an error of its own, so that a caller comparing messages fails with a readable text.
    std::unique_lock lock(run_mu_);
    bool returned = run_changed_.wait_for(lock, kLimit, [&] { return done_; });
    EXPECT_TRUE(returned) << "run has not returned";
    if (!returned) return base::New("run has not returned");
    return result_;
  }

  // False before the first Start, true until run has returned, and false again afterwards even
  // though the thread is not yet joined.
  bool Running() {
    std::lock_guard lock(run_mu_);
    return runner_.joinable() && !done_;
  }

  // Stops a connection still running and joins its thread.
  void EndRun() {
    // Works for a connection that is still running and for one that has ended. The join comes
    // last, after the context is cancelled and the socket aborted.
    stop_();
    if (socket_) socket_->abort();
    if (runner_.joinable()) runner_.join();
  }

  // A new socket and a clean record, for the next connection of a table.
  void Reset() {
    // EndRun comes first because the connection's thread uses the socket, the events and conn_.
    // The clock, the draws, the log and the Agent's inventory hash carry over from case to case,
    // which is why tests that count log lines first note how many there were.
    EndRun();
    socket_ = std::make_shared<ScriptedSocket>();
    events_.Clear();
    conn_.reset();
  }

  // --- Time -------------------------------------------------------------------------------------

  // Moves the clock on by `d` and waits until the connection has done what came due: `pings`
  // pings and `beats` heartbeats in all since the connection started, every call settled (so
  // that no deadline of a call counts among the pending timers), everything received
  // dispatched, and `armed` timers armed again. Each step must end on the due time of the pings
  // and heartbeats that fire in it, so that they are re-armed from their due time.
  void Step(base::Duration d, size_t pings, size_t beats, size_t armed = 4) {
    // The waits go from effects to rest: pings and heartbeats made, calls settled, reader idle,
    // timers armed. If the clock moved again before a timer was re-armed, its period would start
    // from the later time and every following due time would shift.
    clock_.Advance(d);
    elapsed_ += d;
    std::string at = "at " + base::FormatDuration(elapsed_);
    ASSERT_TRUE(socket_->WaitPings(pings)) << at << ": " << socket_->Pings() << " pings";
    ASSERT_TRUE(socket_->WaitWritten(Body::kHeartbeat, beats))
        << at << ": " << socket_->Count(Body::kHeartbeat) << " heartbeats";
    ASSERT_TRUE(socket_->WaitSettled()) << at;
    ASSERT_TRUE(socket_->WaitReaderIdle()) << at;
    ASSERT_TRUE(clock_.WaitForTimers(armed, kLimit)) << at << ": " << clock_.PendingTimers();
  }

  // Moves the clock on by `total` in steps of 30 s (the ping ticker) with the gateway
  // acknowledging every heartbeat, which come every `heartbeat_period_`.
  void RunFor(base::Duration total, size_t armed = 4) {
    // The expected totals count from the start of the connection: at 90 s with heartbeats every 60
    // s, 90 / 30 = 3 pings and 90 / 60 = 1 heartbeat. A total that is not a multiple of 30 s is
    // rounded up to the next one.
    socket_->AckHeartbeats(true);
    for (base::Duration done = 0s; done < total; done += kPingInterval) {
      base::Duration then = elapsed_ + kPingInterval;
      // A failed ASSERT inside Step returns from Step alone; this wrapper ends the loop as well,
      // so one missed heartbeat does not fail again at every later step.
      ASSERT_NO_FATAL_FAILURE(Step(kPingInterval, static_cast<size_t>(then / kPingInterval),
                                   static_cast<size_t>(then / heartbeat_period_), armed));
    }
  }

  // A valid renewal of the current certificate, set as the gateway's answer: 60 days more, to be
  // activated within a week.
  CertificateRenewalResponse RenewalAnswer() {
    std::optional<base::Time> current = identity::certificateExpiry(cert_.leaf());
    EXPECT_TRUE(current);
    // DeviceCert counts from real time while `left` is measured on the fake clock, which runs
    // about an hour ahead after UseCertificateWithLeft. The 3600 s makes up for that hour, so the
    // new certificate expires about 60 days after the current one.
    long left = static_cast<long>(current ? current->Sub(clock_.Now()) / 1s : 0);
    std::shared_ptr<X509> renewed = DeviceCert(left + 3600 + 60L * 86400);
    CertificateRenewalResponse answer;
    answer.certificate_chain_pem = ct::Pem(renewed.get()) + ct::Pem(ca_.get());
    answer.not_after = *identity::certificateExpiry(renewed.get());
    answer.activate_before = clock_.Now().Add(std::chrono::hours(24 * 7));
    base::Result<std::string> body = base::json::Marshal(answer);
    EXPECT_TRUE(body);
    // Replaces the default 503, so the next renewal of this test succeeds, provided the
    // certificate in use is still the one measured here.
    answer_ = netpath::HttpResponse{.status = 200, .body = body ? *body : ""};
    return answer;
  }

  // --- Checks -----------------------------------------------------------------------------------

  // The help desk and the runner were attached once to this connection and detached once, the
  // runner after its attach task returned and before the help desk; the update poll and the
  // offers ended with the connection; the link refuses to send.
  void ExpectNeighboursReleased() {
    // One copy of the list serves all the checks. `at` checks that an event occurred exactly once
    // and gives its position, so the comparisons below are about order.
    std::vector<std::string> events = events_.All();
    auto at = [&](const std::string& e) {
      EXPECT_EQ(std::count(events.begin(), events.end(), e), 1) << e;
      return std::find(events.begin(), events.end(), e) - events.begin();
    };
    // The help desk must have received this connection as its link, and not one from an earlier
    // case.
    EXPECT_EQ(help_->attached.load(), conn_.get());
    EXPECT_LT(at("help.attach"), at("help.detach"));
    EXPECT_LT(at("runner.attach"), at("runner.attach returned"));
    EXPECT_LT(at("runner.attach returned"), at("runner.detach"));
    EXPECT_LT(at("runner.detach"), at("help.detach"));
    EXPECT_TRUE(events_.Has("poll ended"));
    // Each offer needs its matching end; a test without offers passes this loop untouched.
    for (const std::string& e : events) {
      if (e.rfind("offer ", 0) == 0 && e.find(" ended") == std::string::npos) {
        EXPECT_TRUE(events_.Has(e + " ended")) << e;
      }
    }
    // A base::Error is true when it holds a failure, so EXPECT_TRUE wants this send to fail. The
    // unchanged count shows that it was refused before it reached the socket.
    size_t written = socket_->Written().size();
    agentv1::Envelope late;
    late.mutable_heartbeat()->set_seq(99);
    EXPECT_TRUE(conn_->send(base::Background(), late));
    EXPECT_EQ(socket_->Written().size(), written);
  }

  void ExpectNothingAttached() {
    // Both words are searched for because "detach" does not contain "attach". This covers the help
    // desk and the runner, whose events are the ones with these words.
    for (const std::string& e : events_.All()) {
      EXPECT_TRUE(e.find("attach") == std::string::npos && e.find("detach") == std::string::npos)
          << e;
    }
  }

  size_t Posts() {
    std::lock_guard lock(post_mu_);
    return posts_.size();
  }
  bool WaitPosts(size_t n) {
    // The count is compared with "at least", so a request that came before the call is found at
    // once.
    std::unique_lock lock(post_mu_);
    return post_changed_.wait_for(lock, kLimit, [&] { return posts_.size() >= n; });
  }

  // Declared before the Agent and the rest, so it is destroyed after them and the directory
  // outlives what uses its files.
  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  base::FakeRandom random_;
  std::shared_ptr<CapturedLog> log_;
  Events events_;
  std::shared_ptr<platform::FakeRegistry> registry_ = std::make_shared<platform::FakeRegistry>();
  std::shared_ptr<platform::FakeSystemInfo> system_info_ =
      std::make_shared<platform::FakeSystemInfo>();
  Agent agent_;
  std::shared_ptr<RecordingHelpDesk> help_;

  config::State state_;
  config::CertPool pool_;
  std::shared_ptr<EVP_PKEY> ca_key_ = ct::NewKey();
  std::shared_ptr<X509> ca_;
  std::shared_ptr<identity::Key> device_key_;
  identity::ClientCertificate cert_;

  std::mutex post_mu_;
  std::condition_variable post_changed_;
  std::vector<netpath::HttpRequest> posts_;
  // Without RenewalAnswer the gateway refuses, so a renewal that starts fails and is tried again
  // an hour later.
  base::Result<netpath::HttpResponse> answer_ = netpath::HttpResponse{.status = 503};
  std::function<void(const base::Context&)> answer_after_;  // runs before the answer is given

  std::shared_ptr<ScriptedSocket> socket_;
  std::unique_ptr<conn> conn_;
  base::CancelFunc stop_;
  std::thread runner_;
  std::mutex run_mu_;
  std::condition_variable run_changed_;
  bool done_ = false;
  base::Error result_;
  // Fake time since Start as moved by Step and RunFor. A direct clock_.Advance is not counted, so
  // RunFor must not follow one in the same connection.
  base::Duration elapsed_{0};
  base::Duration heartbeat_period_ = 60s;
};

// --- The hello -------------------------------------------------------------------------------

TEST_F(ConnRunTest, HelloIsTheFirstMessageAndDescribesTheAgent) {
  // The registry says Windows 10 Pro with build 22631, and the hello must still say Windows 11
  // Pro. The build sent joins CurrentBuild and UBR: 22631 and 2861 give 22631.2861. SetValue
  // returns an error that is false on success, hence ASSERT_FALSE.
  auto key = registry_->CreateKey(platform::RootKey::kLocalMachine, kCurrentVersionKey,
                                  platform::KeyAccess::kAllAccess);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->key->SetValue("ProductName", platform::Value::String("Windows 10 Pro")));
  ASSERT_FALSE(key->key->SetValue("DisplayVersion", platform::Value::String("23H2")));
  ASSERT_FALSE(key->key->SetValue("CurrentBuild", platform::Value::String("22631")));
  ASSERT_FALSE(key->key->SetValue("UBR", platform::Value::Dword(2861)));
  auto policy = registry_->CreateKey(platform::RootKey::kLocalMachine, kPolicyKey,
                                     platform::KeyAccess::kAllAccess);
  ASSERT_TRUE(policy);
  // Two switches are set and the others left out; the latter must come out as false.
  ASSERT_FALSE(policy->key->SetValue("RequireConsent", platform::Value::Dword(1)));
  ASSERT_FALSE(policy->key->SetValue("DisableClipboard", platform::Value::Dword(1)));
  { agent_.setInventoryHash("empreinte-précédente"); }

  Start();
  ASSERT_TRUE(socket_->WaitWritten(Body::kHello, 1));
  std::vector<agentv1::Envelope> written = socket_->Written();
  // Exactly one message while the acknowledgement is outstanding: no neighbour has the link yet,
  // and no timer runs that could send a heartbeat.
  ASSERT_EQ(written.size(), 1u);
  const agentv1::Envelope& envelope = written[0];
  EXPECT_TRUE(IsUuidV4(envelope.message_id())) << envelope.message_id();
  EXPECT_TRUE(TimeOf(envelope.sent_at()).Equal(clock_.Now()));
  const agentv1::Hello& hello = envelope.hello();
  EXPECT_EQ(hello.protocol_major(), 1u);
  EXPECT_EQ(hello.protocol_minor(), 0u);
  // The literal has to follow kVersion whenever that changes.
  EXPECT_EQ(hello.agent_version(), "0.3.21");
  EXPECT_EQ(hello.os().family(), "WINDOWS");
  EXPECT_EQ(hello.os().name(), "Windows 11 Pro");
  EXPECT_EQ(hello.os().version(), "23H2");
  EXPECT_EQ(hello.os().build(), "22631.2861");
  EXPECT_EQ(hello.os().arch(), "amd64");
  EXPECT_EQ(std::vector<std::string>(hello.capabilities().begin(), hello.capabilities().end()),
            (std::vector<std::string>{"inventory.windows.v1", "session.services.v1",
                                      "agent.commands.v1", "agent.update.v1", "help.updates.v1",
                                      "help.validation.v1", "software.manage.v1"}));
  EXPECT_TRUE(hello.local_floor().require_consent());
  EXPECT_TRUE(hello.local_floor().disable_clipboard());
  EXPECT_FALSE(hello.local_floor().allow_unattended());
  EXPECT_FALSE(hello.local_floor().disable_remote_desktop());
  EXPECT_EQ(hello.inventory_sha256(), "empreinte-précédente");
  EXPECT_EQ(hello.policy_revision(), 0u);
  EXPECT_EQ(hello.key_storage(), agentv1::KEY_STORAGE_SOFTWARE_KSP);
}

TEST_F(ConnRunTest, HelloNamesTheKeyStorageOfTheState) {
  // An empty provider, as in a record without one, counts as software.
  struct Case {
    std::string provider;
    agentv1::KeyStorage want;
  } cases[] = {
      {"Microsoft Platform Crypto Provider", agentv1::KEY_STORAGE_TPM},
      {"Microsoft Software Key Storage Provider", agentv1::KEY_STORAGE_SOFTWARE_KSP},
      {"", agentv1::KEY_STORAGE_SOFTWARE_KSP},
  };
  for (const Case& c : cases) {
    state_.key_provider = c.provider;
    agent_.setEnrolledState(state_);
    // hello is called without run and does not touch the socket. The empty ConnDeps has no
    // registry, so this also takes the branch that sends a default policy floor.
    conn link(agent_, socket_, cert_, pool_, ConnDeps{});
    EXPECT_EQ(link.hello().key_storage(), c.want) << c.provider;
  }
}

// --- Before the acknowledgement ----------------------------------------------------------------

TEST_F(ConnRunTest, NoHelloAckWithinFifteenSecondsEndsTheConnection) {
  Start();
  ASSERT_TRUE(socket_->WaitWritten(Body::kHello, 1));
  // The hello's own send deadline is 15 s as well. It must be gone before the timers are counted,
  // or the single timer found could be that one and not the wait for the acknowledgement.
  ASSERT_TRUE(socket_->WaitSettled());
  ASSERT_TRUE(clock_.WaitForTimers(1, kLimit));  // the wait for the acknowledgement
  // One nanosecond before the limit run still waits, and the next one ends it, which pins the wait
  // to exactly 15 s.
  clock_.Advance(15s - 1ns);
  EXPECT_TRUE(Running());
  clock_.Advance(1ns);
  base::Error err = Ended();
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.message();
  // The caller aborts the socket; the connection itself sends no close.
  EXPECT_TRUE(socket_->Closes().empty());
  // Only the hello was written: the timeout itself sends nothing.
  EXPECT_EQ(socket_->Written().size(), 1u);
  ExpectNothingAttached();
}

TEST_F(ConnRunTest, AFirstMessageOtherThanHelloAckEndsTheConnection) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSocket&)> gateway;
    std::function<void(const base::Error&)> check;
  };
  const Case cases[] = {
      {"a valid HeartbeatAck",
       [](ScriptedSocket& s) {
         s.Push(EnvelopeWith([](agentv1::Envelope& e) { e.mutable_heartbeat_ack()->set_seq(1); }));
       },
       [](const base::Error& err) { EXPECT_EQ(err.message(), "HelloAck attendu"); }},
      {"a close 4403, an ordinary disconnection before the acknowledgement",
       [](ScriptedSocket& s) { s.PushClose(4403, "révoqué"); },
       [](const base::Error& err) {
         EXPECT_TRUE(isClose(err, 4403)) << err.message();
         // The mapping to errRevoked sits in readLoop, which has not started at this point.
         EXPECT_FALSE(base::Is(err, errRevoked));
       }},
      {"a text frame", [](ScriptedSocket& s) { s.PushText("{\"hello_ack\":{}}"); },
       [](const base::Error& err) { EXPECT_EQ(err.message(), "trame texte inattendue"); }},
      {"bytes that are no Envelope", [](ScriptedSocket& s) { s.PushBinary("\xff\xff\xff"); },
       [](const base::Error& err) {
         // The decoder chooses the text of this error, so the test asks only for a failure that
         // differs from the one for a wrong message type.
         EXPECT_TRUE(err);
         EXPECT_NE(err.message(), "HelloAck attendu");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Start();
    ASSERT_TRUE(socket_->WaitWritten(Body::kHello, 1));
    c.gateway(*socket_);
    c.check(Ended());
    EXPECT_TRUE(socket_->Closes().empty());
    ExpectNothingAttached();
    // Handling a HelloAck that changes the record would have written this file.
    EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.State));
  }
}

TEST_F(ConnRunTest, AHelloThatCannotBeWrittenEndsTheConnectionWithTheWriteError) {
  // Set before Start, because the hello is written as soon as run begins. The exact text below
  // shows that the write error comes back without a prefix.
  socket_->FailWrites(base::New("websocket: broken pipe"));
  Start();
  EXPECT_EQ(Ended().message(), "websocket: broken pipe");
  ExpectNothingAttached();
}

// --- The acknowledgement -----------------------------------------------------------------------

TEST_F(ConnRunTest, HelloAckStoresTheNamesAndStatusOnlyWhenTheyChanged) {
  // `written` says whether the state file must exist afterwards. The acknowledgement leaves its
  // state unset unless the case sets it, which counts as ACTIVE, and the empty site name of the
  // last case must replace "Lyon" and not be taken for "no change".
  struct Case {
    const char* name;
    std::function<void(agentv1::HelloAck&)> ack;
    bool written;
    config::State want;
  };
  config::State same = state_;
  config::State pending = state_;
  pending.status = "PENDING_APPROVAL";
  config::State renamed = state_;
  renamed.display_name = "PC-DIRECTION";
  renamed.site_name = "";
  auto label = [](agentv1::HelloAck& a, const char* display, const char* site) {
    a.mutable_device()->set_display_name(display);
    a.mutable_device()->set_organization_name("Cabinet Martin");
    a.mutable_device()->set_site_name(site);
  };
  const Case cases[] = {
      {"unchanged", [&](agentv1::HelloAck& a) { label(a, "PC-ACCUEIL", "Lyon"); }, false, same},
      {"awaiting approval",
       [&](agentv1::HelloAck& a) {
         label(a, "PC-ACCUEIL", "Lyon");
         a.set_state(agentv1::AGENT_STATE_PENDING_APPROVAL);
       },
       true, pending},
      {"renamed, site removed", [&](agentv1::HelloAck& a) { label(a, "PC-DIRECTION", ""); }, true,
       renamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The file is removed before each case, so its presence afterwards can only come from this
    // HelloAck.
    std::filesystem::remove(agent_.basics().paths.State);
    ASSERT_NO_FATAL_FAILURE(Connect(HelloAckWith(c.ack)));
    // The record in memory must match in every case, also where no file was written.
    EXPECT_EQ(conn_->state(), c.want);
    base::Result<config::State> saved = config::LoadState(agent_.basics().paths);
    EXPECT_EQ(saved.has_value(), c.written);
    if (saved) {
      EXPECT_EQ(*saved, c.want);
    }
    // run records the health before it arms its timers, so the file is there once Connect has
    // returned.
    base::Result<config::Health> health = config::LoadHealth(agent_.basics().paths);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, "connected");
    EXPECT_EQ(health->detail, "Connexion au serveur confirmée");
    EXPECT_EQ(health->agent_id, "agt-1");
  }
}

TEST_F(ConnRunTest, AClockSkewOfMoreThanFiveMinutesIsLogged) {
  struct Case {
    // The skew logged is local minus server, so a gateway 6 minutes ahead gives -6m0s. Exactly 5
    // minutes either way stays silent. A gateway 5 minutes and 1.4 s behind is logged as 5m1s, in
    // whole seconds.
    base::Duration server_ahead;
    const char* skew;  // nullptr: nothing logged
  } cases[] = {
      {6min, "-6m0s"},
      {5min, nullptr},
      {-5min, nullptr},
      {-(5min + 1400ms), "5m1s"},
  };
  agent_.setEnrolledState(state_);
  // onHelloAck is called directly, without run, so there is no thread to wait for and the log can
  // be read at once.
  conn link(agent_, socket_, cert_, pool_, ConnDeps{});
  for (const Case& c : cases) {
    // All cases share one log, so each compares with the number of lines before it.
    size_t before = log_->With("horloge locale décalée par rapport au serveur").size();
    agentv1::HelloAck ack;
    base::Time server = clock_.Now().Add(c.server_ahead);
    ack.mutable_server_time()->set_seconds(server.Unix());
    ack.mutable_server_time()->set_nanos(server.Nanosecond());
    link.onHelloAck(ack);
    std::vector<std::string> lines = log_->With("horloge locale décalée par rapport au serveur");
    if (!c.skew) {
      EXPECT_EQ(lines.size(), before) << base::FormatDuration(c.server_ahead);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1) << base::FormatDuration(c.server_ahead);
    EXPECT_NE(lines.back().find(std::string("\"skew\":\"") + c.skew + "\""), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("\"level\":\"WARN\""), std::string::npos);
  }
}

// --- How a connection ends ---------------------------------------------------------------------

TEST_F(ConnRunTest, EveryEndAfterTheHelloAckGivesAnErrorTheReconnectLoopReads) {
  // The reconnect loop's delay for an error, with the draws 1 s (ordinary) and 30 s (4409).
  auto wait = [](const base::Error& err) {
    // A fresh backoff and fresh draws for every call, so that one case's delay does not lengthen
    // the next. An ordinary error then waits 1 s; for 4409 the 330 s expected below are the 30 s
    // draw on top of 300 s.
    backoff b{kReconnectMin, kReconnectMax};
    base::FakeRandom draws({Ns(1s), Ns(30s)});
    return reconnectWait(b, draws, err, 0s, [] { return false; });
  };
  // closes_sent lists the closes this side sends. A close received from the gateway is not
  // answered with one, so the list is empty for all cases but the agent's stop.
  struct Case {
    const char* name;
    std::function<void(ScriptedSocket&, base::CancelFunc&)> end;
    std::function<void(const base::Error&)> check;
    std::vector<std::pair<uint16_t, std::string>> closes_sent;
  };
  using Closes = std::vector<std::pair<uint16_t, std::string>>;
  const Case cases[] = {
      {"close 4403: revoked", [](ScriptedSocket& s, auto&) { s.PushClose(4403, "révoqué"); },
       [](const base::Error& err) { EXPECT_TRUE(base::Is(err, errRevoked)) << err.message(); },
       Closes{}},
      {"close 4409: conflict",
       [](ScriptedSocket& s, auto&) { s.PushClose(4409, "autre connexion"); },
       [&](const base::Error& err) {
         EXPECT_TRUE(isClose(err, 4409)) << err.message();
         EXPECT_EQ(wait(err), 330s);
       },
       Closes{}},
      {"close 4426: upgrade required",
       [](ScriptedSocket& s, auto&) { s.PushClose(4426, "version refusée"); },
       [&](const base::Error& err) {
         EXPECT_TRUE(isClose(err, 4426)) << err.message();
         EXPECT_EQ(wait(err), 6h);
       },
       Closes{}},
      {"close 1000 from the gateway", [](ScriptedSocket& s, auto&) { s.PushClose(1000, ""); },
       [&](const base::Error& err) {
         EXPECT_TRUE(isClose(err, 1000)) << err.message();
         EXPECT_FALSE(base::Is(err, errRevoked));
         EXPECT_EQ(wait(err), 1s);
       },
       Closes{}},
      {"close 4000", [](ScriptedSocket& s, auto&) { s.PushClose(4000, "maintenance"); },
       [&](const base::Error& err) {
         EXPECT_EQ(err.message(), "websocket: close 4000 (maintenance)");
         EXPECT_EQ(wait(err), 1s);
       },
       Closes{}},
      {"a broken link",
       [](ScriptedSocket& s, auto&) { s.PushFailure(base::New("websocket: connection reset")); },
       [](const base::Error& err) { EXPECT_EQ(err.message(), "websocket: connection reset"); },
       Closes{}},
      {"a text frame", [](ScriptedSocket& s, auto&) { s.PushText("bonjour"); },
       [](const base::Error& err) { EXPECT_EQ(err.message(), "trame texte inattendue"); },
       Closes{}},
      {"going away, whatever delay it carries",
       [](ScriptedSocket& s, auto&) {
         // The message asks for an hour, and the delay expected is still the 1 s of an ordinary
         // error.
         s.Push(EnvelopeWith(
             [](agentv1::Envelope& e) { e.mutable_going_away()->set_retry_after_seconds(3600); }));
       },
       [&](const base::Error& err) {
         EXPECT_EQ(err.message(), "le serveur demande une reconnexion");
         EXPECT_EQ(wait(err), 1s);
       },
       Closes{}},
      {"the agent stops", [](ScriptedSocket&, base::CancelFunc& stop) { stop(); },
       [](const base::Error& err) { EXPECT_TRUE(base::Is(err, base::ErrCanceled)); },
       Closes{{1000, "arrêt de l'agent"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Both run as tasks and may not have started when Connect returns. Ending the connection
    // sooner could leave their events out, and ExpectNeighboursReleased would then miss them.
    ASSERT_TRUE(events_.WaitFor("runner.attach"));
    ASSERT_TRUE(events_.WaitFor("poll"));
    c.end(*socket_, stop_);
    c.check(Ended());
    EXPECT_EQ(socket_->Closes(), c.closes_sent);
    // The release is the same for every kind of end, since each one leaves run through finish.
    ExpectNeighboursReleased();
  }
}

// --- Heartbeats --------------------------------------------------------------------------------

TEST_F(ConnRunTest, TheFirstHeartbeatFollowsTheAcknowledgedIntervalLessItsJitter) {
  // The lowest draw: the interval less a tenth.
  struct Case {
    // A draw of 0 gives the lower bound: 15 s less 1.5 s is 13.5 s, and 600 s less 60 s is 540 s.
    // The values 0, 14 and 601 are out of range and use 60 s, hence 54 s.
    uint32_t asked;
    base::Duration first;
  } cases[] = {{0, 54s}, {14, 54s}, {15, 13500ms}, {600, 540s}, {601, 54s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    Reset();
    random_.SetValues({0});
    // Taken anew for each case, because Reset does not put the clock back.
    base::Time start = clock_.Now();
    ASSERT_NO_FATAL_FAILURE(Connect(
        HelloAckWith([&](agentv1::HelloAck& a) { a.set_heartbeat_interval_seconds(c.asked); })));
    clock_.Advance(c.first);
    ASSERT_TRUE(socket_->WaitWritten(Body::kHeartbeat, 1));
    agentv1::Envelope beat = socket_->Written(Body::kHeartbeat)[0];
    // sent_at is the fake time of sending, so this measures the wait exactly, without real time.
    EXPECT_EQ(TimeOf(beat.sent_at()).Sub(start), c.first);
    EXPECT_EQ(beat.heartbeat().seq(), 1u);
  }
}

TEST_F(ConnRunTest, HeartbeatsAreJitteredAndTheConnectionDiesWithoutAcknowledgement) {
  // E = 20 s: each wait is drawn in [18 s, 22 s]; dead after more than 2 × 20 + 30 = 70 s
  // without an acknowledgement.
  random_.SetValues({0, Ns(4s)});
  system_info_->tick_count = 3723000999;  // 43 days, 2 hours, 10 seconds and 999 ms
  base::Time start = clock_.Now();
  ASSERT_NO_FATAL_FAILURE(
      Connect(HelloAckWith([](agentv1::HelloAck& a) { a.set_heartbeat_interval_seconds(20); })));

  // 18 s, 40 s (a ping at 30 s in between), 58 s: alive at 58 s.
  ASSERT_NO_FATAL_FAILURE(Step(18s, 0, 1));
  // The 22 s up to the second heartbeat are split at 30 s, where the ping is due, because a step
  // must end on each due time it reaches.
  ASSERT_NO_FATAL_FAILURE(Step(12s, 1, 1));
  ASSERT_NO_FATAL_FAILURE(Step(10s, 1, 2));
  ASSERT_NO_FATAL_FAILURE(Step(18s, 1, 3));
  std::vector<agentv1::Envelope> beats = socket_->Written(Body::kHeartbeat);
  ASSERT_EQ(beats.size(), 3u);
  const base::Duration at[] = {18s, 40s, 58s};
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].heartbeat().seq(), i + 1);
    EXPECT_EQ(TimeOf(beats[i].sent_at()).Sub(start), at[i]);
    // 3723000999 ms divided by 1000 drops the last 999 ms.
    EXPECT_EQ(beats[i].heartbeat().uptime_seconds(), 3723000u);
    EXPECT_EQ(beats[i].heartbeat().active_sessions(), 0u);
  }

  // The next tick comes at 80 s (after a ping at 60 s), 80 s after the HelloAck: dead.
  clock_.Advance(22s);
  EXPECT_EQ(Ended().message(), "aucun HeartbeatAck reçu");
  // Still three: the tick at 80 s finds 80 s of silence against a limit of 70 s and ends the
  // connection before it sends.
  EXPECT_EQ(socket_->Count(Body::kHeartbeat), 3u);
  ExpectNeighboursReleased();
}

TEST_F(ConnRunTest, WithSixtySecondsTheConnectionIsDeadAtTheFirstTickAfterOneHundredFifty) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Heartbeats fall due at 60, 120 and 180 s and none is acknowledged. The limit is 2 × 60 + 30 =
  // 150 s, but the silence is measured only at a heartbeat tick, so the ping at 150 s changes
  // nothing.
  ASSERT_NO_FATAL_FAILURE(Step(30s, 1, 0));
  ASSERT_NO_FATAL_FAILURE(Step(30s, 2, 1));
  ASSERT_NO_FATAL_FAILURE(Step(30s, 3, 1));
  ASSERT_NO_FATAL_FAILURE(Step(30s, 4, 2));
  ASSERT_NO_FATAL_FAILURE(Step(30s, 5, 2));  // 150 s: a ping, no tick
  EXPECT_TRUE(Running());
  clock_.Advance(30s);  // 180 s: the tick finds 180 s without an acknowledgement
  EXPECT_EQ(Ended().message(), "aucun HeartbeatAck reçu");
  // The heartbeats of 60 s and 120 s; the third tick ends the connection in place of sending.
  EXPECT_EQ(socket_->Count(Body::kHeartbeat), 2u);
}

TEST_F(ConnRunTest, AcknowledgementsKeepTheConnectionAlive) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // One heartbeat a minute gives the 20 expected below. The run is eight times the 150 s limit, so
  // it would end early if the acknowledgements did not restart the count.
  ASSERT_NO_FATAL_FAILURE(RunFor(20min));
  EXPECT_TRUE(Running());
  std::vector<agentv1::Envelope> beats = socket_->Written(Body::kHeartbeat);
  ASSERT_EQ(beats.size(), 20u);
  // The sequence starts at 1 and has no gaps.
  for (size_t i = 0; i < beats.size(); ++i) EXPECT_EQ(beats[i].heartbeat().seq(), i + 1);
  base::Result<config::Health> health = config::LoadHealth(agent_.basics().paths);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, "connected");
}

TEST_F(ConnRunTest, HeartbeatAcksAnnouncingAnUpdateRaiseTheHintOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The hint is a flag and not a count: two announcements before anyone takes it leave one to
  // take.
  for (int i = 0; i < 2; ++i) {
    socket_->Push(EnvelopeWith(
        [](agentv1::Envelope& e) { e.mutable_heartbeat_ack()->set_update_available(true); }));
  }
  // The hint is raised on the read task, so both messages must have been dispatched before it is
  // tested.
  ASSERT_TRUE(socket_->WaitReaderIdle());
  EXPECT_TRUE(conn_->updateHint().TryTake());
  EXPECT_FALSE(conn_->updateHint().TryTake());
}

// --- Pings -------------------------------------------------------------------------------------

TEST_F(ConnRunTest, APongMissingFifteenSecondsAfterItsPingEndsTheConnection) {
  socket_->SetPongs(ScriptedSocket::Pongs::kNever);
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The tick at 30 s sends the ping with a deadline 15 s later, so the connection must end at 45 s
  // and not a nanosecond sooner.
  clock_.Advance(30s);
  ASSERT_TRUE(socket_->WaitPings(1));  // the pong's deadline was armed before the ping
  clock_.Advance(15s - 1ns);
  EXPECT_TRUE(Running());
  clock_.Advance(1ns);
  base::Error err = Ended();
  // The prefix is added by run; the check on the next line shows that the wrapped error can still
  // be recognised.
  EXPECT_EQ(err.message(), "ping: context deadline exceeded");
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded));
  ExpectNeighboursReleased();
}

TEST_F(ConnRunTest, PingsComeEveryThirtySecondsHoweverLongThePongTakes) {
  // run stays inside the ping call while the pong is held. The ping timer was re-armed at 30 s,
  // before the call, so the next ping is due at 60 s although the pong came at 40 s. Re-armed
  // after the pong, it would come at 70 s.
  socket_->SetPongs(ScriptedSocket::Pongs::kHeld);
  ASSERT_NO_FATAL_FAILURE(Connect());
  clock_.Advance(30s);
  ASSERT_TRUE(socket_->WaitPings(1));
  clock_.Advance(10s);  // the pong comes 10 s late
  socket_->ReleasePong();
  ASSERT_TRUE(socket_->WaitSettled());
  ASSERT_TRUE(clock_.WaitForTimers(4, kLimit));
  // Stops at 60 s less one nanosecond, where there must still be a single ping.
  clock_.Advance(20s - 1ns);
  ASSERT_TRUE(clock_.WaitForTimers(4, kLimit));
  EXPECT_EQ(socket_->Pings(), 1u);
  clock_.Advance(1ns);  // 60 s after the connection, 20 s after the late pong
  EXPECT_TRUE(socket_->WaitPings(2));
  socket_->ReleasePong();
  EXPECT_TRUE(Running());
}

// --- Inventory ---------------------------------------------------------------------------------

TEST_F(ConnRunTest, InventoryIsSentWhenAskedByTheAckThenHourlyOnlyWhenItChanged) {
  // Kept to check the collection times: the first report at this instant, the second exactly two
  // hours later.
  base::Time start = clock_.Now();
  ASSERT_NO_FATAL_FAILURE(
      Connect(HelloAckWith([](agentv1::HelloAck& a) { a.set_inventory_requested(true); })));
  // Sent before anything else once the acknowledgement is in.
  std::vector<agentv1::Envelope> written = socket_->Written();
  // The hello and the report. run sends the requested report on its own thread before it arms the
  // timers, so it is there once Connect returns.
  ASSERT_EQ(written.size(), 2u);
  ASSERT_TRUE(written[1].has_inventory_report());
  const agentv1::InventoryReport& first = written[1].inventory_report();
  EXPECT_EQ(first.schema_version(), 1u);
  EXPECT_TRUE(TimeOf(first.collected_at()).Equal(start));
  // Recomputed from the inventory received, which shows that the hash belongs to the content sent
  // with it.
  EXPECT_EQ(first.sha256(), inventory::Hash(first.inventory()));
  EXPECT_EQ(first.inventory().system().hostname(), "PC-TEST");
  // Stored by the Agent, so the hourly tick compares the next collection with it.
  EXPECT_EQ(agent_.inventoryHash(), first.sha256());

  // One hour later, nothing changed: nothing sent (checked after the next ping, which the
  // connection's task handles after the hourly tick).
  ASSERT_NO_FATAL_FAILURE(RunFor(1h + 30s));
  EXPECT_EQ(socket_->Count(Body::kInventoryReport), 1u);

  auto key = registry_->CreateKey(platform::RootKey::kLocalMachine, kCurrentVersionKey,
                                  platform::KeyAccess::kAllAccess);
  ASSERT_TRUE(key);
  // One changed value is enough to alter the hash. The clock stands at 1 h 30 s here, and the run
  // that follows takes it to 2 h, the second hourly tick.
  ASSERT_FALSE(key->key->SetValue("ProductName", platform::Value::String("Windows 10 Pro")));
  ASSERT_NO_FATAL_FAILURE(RunFor(1h - 30s));  // up to the second hourly tick
  ASSERT_TRUE(socket_->WaitWritten(Body::kInventoryReport, 2));
  std::vector<agentv1::Envelope> reports = socket_->Written(Body::kInventoryReport);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(TimeOf(reports[1].inventory_report().collected_at()).Equal(start.Add(2h)));
  EXPECT_NE(reports[1].inventory_report().sha256(), first.sha256());
  ASSERT_TRUE(log_->WaitFor("inventaire envoyé", 2));  // logged once the hash is stored
  EXPECT_EQ(agent_.inventoryHash(), reports[1].inventory_report().sha256());
}

TEST_F(ConnRunTest, AnInventoryRequestForcesAReportEvenWhenNothingChanged) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(RunFor(1h + 30s));  // the first hourly report: the hash was empty
  ASSERT_EQ(socket_->Count(Body::kInventoryReport), 1u);
  // Nothing changes between these reports, so the hash comparison alone would hold them back. Each
  // request must still produce one, and the loop waits for it before asking again.
  for (size_t n = 2; n <= 3; ++n) {
    socket_->Push(EnvelopeWith([](agentv1::Envelope& e) { e.mutable_inventory_request(); }));
    ASSERT_TRUE(socket_->WaitWritten(Body::kInventoryReport, n));
  }
  std::vector<agentv1::Envelope> reports = socket_->Written(Body::kInventoryReport);
  // Equal hashes prove that the reports were sent because they were asked for, not because the
  // inventory had changed.
  EXPECT_EQ(reports[1].inventory_report().sha256(), reports[0].inventory_report().sha256());
  EXPECT_EQ(reports[2].inventory_report().sha256(), reports[0].inventory_report().sha256());
}

TEST_F(ConnRunTest, AFailedInventorySendIsLoggedAndNotRemembered) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Set after Connect, so the hello has gone out and the report is the write that fails.
  socket_->FailWrites(base::New("websocket: broken pipe"));
  socket_->Push(EnvelopeWith([](agentv1::Envelope& e) { e.mutable_inventory_request(); }));
  ASSERT_TRUE(log_->WaitFor("envoi de l'inventaire"));
  EXPECT_NE(log_->With("envoi de l'inventaire")[0].find("websocket: broken pipe"),
            std::string::npos);
  // The hash is stored only after a successful send. Had it been kept, an unchanged inventory
  // would not be sent again at the next hourly tick.
  EXPECT_EQ(agent_.inventoryHash(), "");
}

// --- Certificate -------------------------------------------------------------------------------

TEST_F(ConnRunTest, ARenewalStartsAtOnceWhenThirtyDaysOrLessRemain) {
  // The limit itself is included: exactly 30 days renews, one second more does not.
  struct Case {
    base::Duration left;
    bool renews;
  } cases[] = {
      {std::chrono::hours(24 * 30), true},
      {std::chrono::hours(24 * 30) + 1s, false},
      {std::chrono::hours(24 * 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::FormatDuration(c.left));
    Reset();
    {
      // The requests pile up over the cases, and the checks below count those of one case.
      std::lock_guard lock(post_mu_);
      posts_.clear();
    }
    ASSERT_NO_FATAL_FAILURE(UseCertificateWithLeft(c.left));
    ASSERT_NO_FATAL_FAILURE(Connect());  // a failed renewal re-arms the certificate timer too
    if (c.renews) {
      // Waited for before the lock is taken: WaitPosts locks the same mutex, and holding it here
      // would block the test for good.
      ASSERT_TRUE(WaitPosts(1));
      std::lock_guard lock(post_mu_);
      EXPECT_EQ(posts_[0].method, "POST");
      // Built from the gateway URL of state_: wss becomes https, host and port stay, and the path
      // is replaced.
      EXPECT_EQ(posts_[0].url, "https://127.0.0.1:8443/agent/v1/certificates/renew");
    } else {
      EXPECT_EQ(Posts(), 0u);
    }
  }
}

TEST_F(ConnRunTest, TheCertificateIsCheckedEverySixHoursAndAFailedRenewalRetriedAfterOneHour) {
  // Heartbeats every 10 min to keep the walk through the hours short.
  HeartbeatEvery(600s, 600s);
  // The first check, at once, finds 5 hours more than the limit and arms the six-hour timer. The
  // next one is then the first to find less than 30 days.
  ASSERT_NO_FATAL_FAILURE(UseCertificateWithLeft(std::chrono::hours(24 * 30 + 5)));
  ASSERT_NO_FATAL_FAILURE(
      Connect(HelloAckWith([](agentv1::HelloAck& a) { a.set_heartbeat_interval_seconds(600); })));
  EXPECT_EQ(Posts(), 0u);  // 30 days and 5 hours left

  ASSERT_NO_FATAL_FAILURE(RunFor(6h));  // 29 days and 23 hours left: renew
  ASSERT_TRUE(WaitPosts(1));
  // The refusal is waited for before time moves on, because the retry is counted from the moment
  // run handles it.
  ASSERT_TRUE(log_->WaitFor("renouvellement différé"));
  std::string line = log_->With("renouvellement différé")[0];
  EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos);
  // The default answer of the fixture is this 503, and the log line must carry the status.
  EXPECT_NE(line.find("renouvellement refusé (HTTP 503)"), std::string::npos) << line;

  // Half a minute before the hour there is still one request, and the last 30 s bring the second,
  // which fixes the retry at one hour.
  ASSERT_NO_FATAL_FAILURE(RunFor(1h - 30s));
  EXPECT_EQ(Posts(), 1u);
  ASSERT_NO_FATAL_FAILURE(RunFor(30s));
  EXPECT_TRUE(WaitPosts(2));
  EXPECT_TRUE(Running());
  // A refused renewal must leave no certificate chain behind.
  EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.CertChain));
}

// The renewal's address is the gateway URL of the enrolled state with the https scheme and the
// renewal path; a gateway URL that is not wss with a host makes every renewal fail before
// anything is sent, and the connection tries again an hour later, in vain.
TEST_F(ConnRunTest, TheRenewalIsSentOnlyForAWssGatewayUrlWithAHost) {
  // The accepted URLs show that query and fragment are dropped, that the case of the scheme does
  // not matter and that a port is kept when there is one. The refused ones have the scheme ws, the
  // scheme https, and no host.
  struct Case {
    const char* gateway_url;
    const char* renewal_url;  // "": refused
  } cases[] = {
      {"wss://gw.example:8443/agent/v1/connect?from=enrol#x",
       "https://gw.example:8443/agent/v1/certificates/renew"},
      {"WSS://gw.example/agent/v1/connect", "https://gw.example/agent/v1/certificates/renew"},
      {"ws://127.0.0.1:8443/agent/v1/connect", ""},
      {"https://127.0.0.1:8443/agent/v1/connect", ""},
      {"wss:///agent/v1/connect", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway_url);
    Reset();
    {
      std::lock_guard lock(post_mu_);
      posts_.clear();
    }
    // Lines of earlier cases stay in the log, so this count is also the index of the first new
    // line.
    const size_t deferred = log_->With("renouvellement différé").size();
    state_.gateway_url = c.gateway_url;
    ASSERT_NO_FATAL_FAILURE(UseCertificateWithLeft(std::chrono::hours(24 * 10)));
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Both kinds of case log a deferral: the accepted URLs because the gateway answers 503, the
    // others because the URL is invalid. Waiting for it means the renewal is over before the
    // requests are counted.
    ASSERT_TRUE(log_->WaitFor("renouvellement différé", deferred + 1));
    if (*c.renewal_url) {
      ASSERT_EQ(Posts(), 1u);
      std::lock_guard lock(post_mu_);
      EXPECT_EQ(posts_[0].url, c.renewal_url);
      continue;
    }
    std::string line = log_->With("renouvellement différé")[deferred];
    EXPECT_NE(line.find("\"err\":\"URL de gateway invalide\""), std::string::npos) << line;
    EXPECT_EQ(Posts(), 0u);

    // The retry falls due after an hour. It fails in the same way, again without a request, and
    // the connection stays up.
    ASSERT_NO_FATAL_FAILURE(RunFor(1h));
    ASSERT_TRUE(log_->WaitFor("renouvellement différé", deferred + 2));
    EXPECT_EQ(Posts(), 0u);
    EXPECT_TRUE(Running());
    EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.CertChain));
  }
}

TEST_F(ConnRunTest, ARenewedCertificateIsActivatedOnlyOnceTheBusyFlagIsFree) {
  // Ten days left, so the renewal starts with the first check. The certificate must be set before
  // RenewalAnswer, which extends the current one.
  ASSERT_NO_FATAL_FAILURE(UseCertificateWithLeft(std::chrono::hours(24 * 10)));
  CertificateRenewalResponse answer = RenewalAnswer();
  ASSERT_TRUE(agent_.tryTakeBusy());  // a remote-control session is running

  ASSERT_NO_FATAL_FAILURE(Connect(HelloAckWith([](agentv1::HelloAck&) {}), 4));
  // Logged after the renewal has succeeded, so the chain file read next is already in place.
  ASSERT_TRUE(log_->WaitFor("certificat renouvelé, activation dès que le poste est libre"));
  std::ifstream chain(agent_.basics().paths.CertChain);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(chain), {}), answer.certificate_chain_pem);

  // The session goes on for ten minutes: no activation, and no other check (timer not re-armed).
  ASSERT_NO_FATAL_FAILURE(RunFor(10min, 4));
  // The activation timer has found the flag taken at every try. The connection neither closes nor
  // renews a second time while it waits.
  EXPECT_TRUE(Running());
  EXPECT_TRUE(socket_->Closes().empty());
  EXPECT_EQ(Posts(), 1u);

  // The session ends: the next 5 s tick takes the flag and closes.
  agent_.releaseBusy();
  // The activation timer was re-armed when the last step ended, so its next try comes 5 s later.
  clock_.Advance(5s);
  EXPECT_TRUE(base::Is(Ended(), errCertActivate));
  using Closes = std::vector<std::pair<uint16_t, std::string>>;
  // The close goes out before the connection winds down, with its reason, unlike an end by a
  // broken link.
  EXPECT_EQ(socket_->Closes(), (Closes{{1000, "activation du certificat renouvelé"}}));
  EXPECT_TRUE(agent_.tryTakeBusy());  // released on the way out
  ExpectNeighboursReleased();
}

TEST_F(ConnRunTest, AConnectionEndsOnlyAfterItsRenewalAndNoChainIsWrittenAfterTheEnd) {
  ASSERT_NO_FATAL_FAILURE(UseCertificateWithLeft(std::chrono::hours(24 * 10)));
  // A valid answer, so that a missing chain file can only be due to the end of the connection.
  RenewalAnswer();
  // The gateway's answer comes just as the connection ends.
  answer_after_ = [this](const base::Context& ctx) {
    // The answer is held until the connection's context is cancelled, then given as a normal 200:
    // the renewal gets a good certificate too late to use it.
    ctx.Done().Wait();
    events_.Add("renewal answered");
  };
  // Heartbeat, ping and inventory: the renewal runs, nothing is renewed yet.
  ASSERT_NO_FATAL_FAILURE(Connect(HelloAckWith([](agentv1::HelloAck&) {}), 3));
  // The request must be under way before the stop, or the renewal might not have begun at all.
  ASSERT_TRUE(WaitPosts(1));
  stop_();
  EXPECT_TRUE(base::Is(Ended(), base::ErrCanceled));
  // Already recorded when Ended returns, because finish waits for the renewal task.
  EXPECT_TRUE(events_.Has("renewal answered"));
  EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.CertChain));
  // Even if a result reached the queue, the loop that would log it has ended.
  EXPECT_TRUE(log_->With("certificat renouvelé, activation dès que le poste est libre").empty());
}

// --- Incoming messages -------------------------------------------------------------------------

TEST_F(ConnRunTest, EachIncomingMessageGoesToItsHandler) {
  // This session is registered with the Agent directly, not offered on the connection, so the
  // session close has to find it by its id.
  auto [session, end_session] = base::WithCancel(base::Background());
  agent_.addSession("s-1", end_session);
  ASSERT_NO_FATAL_FAILURE(Connect());

  // The offer first: it runs on a task of its own, so what follows is still read.
  socket_->Push(
      EnvelopeWith([](agentv1::Envelope& e) { e.mutable_session_offer()->set_session_id("o-1"); }));
  socket_->Push(
      EnvelopeWith([](agentv1::Envelope& e) { e.mutable_agent_command()->set_command_id("c-1"); }));
  socket_->Push(
      EnvelopeWith([](agentv1::Envelope& e) { e.mutable_help_update()->set_message_id("m-1"); }));
  socket_->Push(EnvelopeWith(
      [](agentv1::Envelope& e) { e.mutable_help_request_ack()->set_request_id("r-1"); }));
  socket_->Push(
      EnvelopeWith([](agentv1::Envelope& e) { e.mutable_help_reply_ack()->set_reply_id("p-1"); }));
  // An id nobody registered: it must be skipped without harm to "s-1" or the connection.
  socket_->Push(EnvelopeWith(
      [](agentv1::Envelope& e) { e.mutable_session_close()->set_session_id("inconnue"); }));
  socket_->Push(
      EnvelopeWith([](agentv1::Envelope& e) { e.mutable_session_close()->set_session_id("s-1"); }));
  socket_->Push(EnvelopeWith([](agentv1::Envelope& e) {
    e.mutable_error_notice()->set_code(agentv1::ERROR_CODE_RATE_LIMITED);
    e.mutable_error_notice()->set_message("trop de requêtes");
  }));
  socket_->Push(agentv1::Envelope());  // no body: skipped
  // dispatch has no case for these two bodies, a second HelloAck and a message the agent itself
  // sends; they must neither end the connection nor reach a neighbour.
  socket_->Push(EnvelopeWith([](agentv1::Envelope& e) { e.mutable_hello_ack(); }));
  socket_->Push(EnvelopeWith([](agentv1::Envelope& e) { e.mutable_command_result(); }));
  // An idle reader means that the handlers called on the read task have returned. The offer runs
  // on another task and needs the wait of its own that follows.
  ASSERT_TRUE(socket_->WaitReaderIdle());
  ASSERT_TRUE(events_.WaitFor("offer o-1"));

  EXPECT_TRUE(events_.Has("command c-1"));
  EXPECT_TRUE(events_.Has("help.update m-1 on the link"));
  EXPECT_TRUE(events_.Has("help.ack r-1"));
  EXPECT_TRUE(events_.Has("help.reply_ack p-1"));
  // Err is set once the context is cancelled, which shows that the session close called
  // end_session.
  EXPECT_TRUE(session.Err());
  std::vector<std::string> notices = log_->With("erreur signalée par le serveur");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("\"code\":\"ERROR_CODE_RATE_LIMITED\""), std::string::npos);
  EXPECT_NE(notices[0].find("\"message\":\"trop de requêtes\""), std::string::npos);
  EXPECT_EQ(socket_->Written().size(), 1u);  // only the hello: nothing answered here
  EXPECT_TRUE(Running());

  // The session offered on this connection ends with it.
  stop_();
  EXPECT_TRUE(base::Is(Ended(), base::ErrCanceled));
  EXPECT_TRUE(events_.Has("offer o-1 ended"));
  ExpectNeighboursReleased();
}

// --- The one writer ----------------------------------------------------------------------------

TEST_F(ConnRunTest, SendGivesEachMessageANewIdAndTheCurrentTime) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  agentv1::Envelope result;
  // send must replace this id and the time set below, and leave the correlation id as it is.
  result.set_message_id("choisi-par-l-appelant");
  result.set_correlation_id("c-9");
  result.mutable_sent_at()->set_seconds(1);
  result.mutable_command_result()->set_command_id("c-9");
  // send works on a copy, so both calls start from the same object, and the ids written must still
  // differ.
  ASSERT_FALSE(conn_->send(base::Background(), result));
  ASSERT_FALSE(conn_->send(base::Background(), result));
  std::vector<agentv1::Envelope> sent = socket_->Written(Body::kCommandResult);
  ASSERT_EQ(sent.size(), 2u);
  for (const agentv1::Envelope& e : sent) {
    EXPECT_TRUE(IsUuidV4(e.message_id())) << e.message_id();
    EXPECT_TRUE(TimeOf(e.sent_at()).Equal(clock_.Now()));
    EXPECT_EQ(e.correlation_id(), "c-9");
    EXPECT_EQ(e.command_result().command_id(), "c-9");
  }
  EXPECT_NE(sent[0].message_id(), sent[1].message_id());
}

TEST_F(ConnRunTest, ConcurrentSendsEachWriteOneWholeMessage) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // 8 × 50 = 400 messages with outputs of 1000 to 1049 characters. Writes that overlapped would
  // leave bytes that do not decode as an Envelope.
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        agentv1::Envelope e;
        // Thread and turn make the id unique, for example "3-17", so a lost message can be told
        // from a repeated one.
        e.mutable_command_result()->set_command_id(std::to_string(t) + "-" + std::to_string(i));
        e.mutable_command_result()->set_output(std::string(1000 + i, 'x'));
        // Failures are only counted in the threads and checked after the join.
        if (conn_->send(base::Background(), e)) ++failures;
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(failures, 0);
  // Sets drop duplicates, so 400 entries in each mean that no message was lost and that no two
  // share an id.
  EXPECT_EQ(socket_->Undecodable(), 0u);
  std::set<std::string> ids, commands;
  for (const agentv1::Envelope& e : socket_->Written(Body::kCommandResult)) {
    ids.insert(e.message_id());
    commands.insert(e.command_result().command_id());
  }
  EXPECT_EQ(ids.size(), size_t{kThreads * kEach});
  EXPECT_EQ(commands.size(), size_t{kThreads * kEach});
}

TEST_F(ConnRunTest, ASendNotWrittenWithinFifteenSecondsFails) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // From here on writes hang; the hello went out before, in Connect.
  socket_->StallWrites(true);
  base::Error err;
  std::thread sender([&] {
    agentv1::Envelope e;
    e.mutable_command_result()->set_command_id("c-1");
    err = conn_->send(base::Background(), e);
  });
  // The fifth timer proves that the send has set its deadline. Had the clock moved before, the
  // deadline would lie beyond the jump and the sender would never return.
  ASSERT_TRUE(clock_.WaitForTimers(5, kLimit));  // four timers and the send's deadline
  // No ping is due before 30 s and no heartbeat before 60 s, so this step reaches the send's
  // deadline alone.
  clock_.Advance(15s);
  sender.join();
  // err is written by the other thread and may be read only after the join.
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.message();
  socket_->StallWrites(false);
}

}  // namespace
}  // namespace vls::core
