// The self-update in service mode, in this process, against the test gateway over loopback
// TLS 1.3 with a device certificate, on a fake clock: the real HTTPS client, real files and
// the stand-in updater (tests/stand_ins/updater) started as a real process.
//
// The update task runs beside the test; options.onWait tells the test each time the task is
// idle again, so the clock is moved only while the task waits for it.
#include "agent/internal/core/selfupdate/self_update.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/core/selfupdate/fixtures_for_tests.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/updates/keys.hpp"

namespace vls::core {
namespace {

namespace fs = std::filesystem;
namespace ct = config::testing;
using namespace std::chrono_literals;
using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using testing::IntMember;
using testing::NoProblems;
using testing::ServiceForTests;
using testing::StrMember;
using testing::TestGateway;

constexpr char kAgentID[] = "agt-update-1";
constexpr char kOld[] = "0.3.0";
constexpr char kNew[] = "0.4.0";
constexpr char kRolledBack[] =
    "Retour à la version précédente après échec du contrôle de connexion";
constexpr char kFailedResult[] = "La mise à jour a échoué ; consulter le diagnostic local";
constexpr char kUnconfirmed[] = "Le programme de mise à jour n’a pas confirmé son résultat";

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The connection as the update task sees it: its state, pool, certificate and hint.
class LinkForTests final : public GatewayLink {
 public:
  LinkForTests(config::State state, config::CertPool pool, identity::ClientCertificate cert)
      : state_(std::move(state)), pool_(std::move(pool)), cert_(std::move(cert)) {}
  base::Error send(const base::Context&, agentv1::Envelope) override {
    return base::New("pas de connexion");
  }
  config::State state() const override { return state_; }
  const config::CertPool& pool() const override { return pool_; }
  const identity::ClientCertificate* certificate() const override { return &cert_; }
  base::WakeSignal& updateHint() override { return hint_; }
  void sendInventory(const base::Context&, bool) override {}

 private:
  config::State state_;
  config::CertPool pool_;
  identity::ClientCertificate cert_;
  base::WakeSignal hint_;
};

// Starts what it is asked to, after `before` (a test's interference) has run.
class InterposedProcesses final : public platform::Processes {
 public:
  InterposedProcesses(std::shared_ptr<platform::Processes> real, std::function<void()> before)
      : real_(std::move(real)), before_(std::move(before)) {}
  base::Result<std::unique_ptr<platform::Job>> CreateJob() override { return real_->CreateJob(); }
  base::Result<std::unique_ptr<platform::Process>> Start(
      const platform::StartRequest& request) override {
    before_();
    return real_->Start(request);
  }
  base::Result<std::unique_ptr<platform::ProgramFile>> CreateProgramFile(
      const fs::path& path) override {
    return real_->CreateProgramFile(path);
  }

 private:
  std::shared_ptr<platform::Processes> real_;
  std::function<void()> before_;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() : clock_(base::SystemClock().Now()) {}

  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in updater is a POSIX sh program";
#endif
  }

  void TearDown() override { StopTask(); }

  // The gateway with `scenario`, signing with the build's test key when there is one (the
  // agent then trusts it through its built-in list), with a key of its own otherwise.
  void StartGateway(const std::string& scenario) {
    std::vector<std::string> options;
#ifdef VLS_UPDATE_TEST_KEY_FILE
    options = {"--update-key", VLS_UPDATE_TEST_KEY_FILE};
#endif
    gateway_ = std::make_unique<TestGateway>(dir_.path(), scenario, options);
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
    // The device certificate below is of the gateway's authority, not of an enrolment.
    ASSERT_TRUE(gateway_->Post("/behaviour", R"({"registry": {"accept_unknown": true}})"));
#ifndef VLS_UPDATE_TEST_KEY_FILE
    auto keys = updates::ParseKeys(
        {{gateway_->Info("update_key_id"), gateway_->Info("update_public_key")}});
    ASSERT_TRUE(keys);
    keys_ = *keys;
#endif
    MakeDevice();
  }

  // A device certificate of the gateway's agent authority for kAgentID.
  void MakeDevice() {
    auto cert = testing::DeviceCertificateForTests(gateway_->InfoPath("pki_dir"),
                                                   dir_.path() / "platform", kAgentID);
    ASSERT_TRUE(cert) << cert.error().message();
    cert_ = *cert;
    pool_ = ct::PoolFromFile(gateway_->InfoPath("ca_file"));
    ASSERT_FALSE(pool_.empty());
  }

  // The self-update of a service running `version`; `processes` starts the updater.
  std::unique_ptr<selfUpdate> NewUpdater(const std::string& version,
                                         std::shared_ptr<platform::Processes> processes = nullptr) {
    services_ = std::make_unique<ServiceForTests>(
        paths_, logging::New(logging::Level::kInfo, {log_}, clock_), clock_, kAgentID,
        gateway_->Info("gateway_url"));
    link_ = std::make_unique<LinkForTests>(services_->enrolledState(), pool_, cert_);
    if (!processes) processes = platform::NewSystemForTests(dir_.path() / "platform").processes;
    selfUpdateOptions o{dialer_, processes, keys_, version, [this] {
                          std::lock_guard lock(mu_);
                          ++waits_;
                          changed_.notify_all();
                        }};
    return std::make_unique<selfUpdate>(*services_, std::move(o));
  }

  // The update task of one connection on a thread of its own, once it waits for its first look.
  void StartTask(const std::string& version,
                 std::shared_ptr<platform::Processes> processes = nullptr) {
    updater_ = NewUpdater(version, std::move(processes));
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    int n = Waits();
    task_ = std::thread([this, ctx = ctx] { updater_->pollUpdates(ctx, *link_); });
    ASSERT_TRUE(WaitIdle(n + 1));
  }
  void StopTask() {
    if (task_.joinable()) {
      cancel_();
      task_.join();
    }
  }

  // Waits until the task has started its `n`th wait (60 s of real time at most).
  bool WaitIdle(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s, [&] { return waits_ >= n; });
  }
  int Waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }
  // Moves the clock by `d` once the task is idle, then waits until it is idle again.
  void AdvanceIdle(base::Duration d) {
    int n = Waits();
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(d);
    ASSERT_TRUE(WaitIdle(n + 1)) << log_->Text();
  }

  // A client as the task makes it, for the tests that call the steps themselves.
  std::unique_ptr<updateClient> NewClient() {
    return std::make_unique<updateClient>(dialer_, clock_, pool_, &cert_,
                                          gateway_->Info("gateway_url"));
  }

  // The stand-in updater with its scenario, written to a file the gateway serves.
  fs::path Package(const std::string& result_json, int exit_code = 0,
                   const std::string& name = "package") {
    std::string text = testing::ReadText(testing::SourceDirForE2E() / "tests/stand_ins/updater");
    std::string scenario = "VLS_UPDATER_RECORD='" + Record(name).string() + "'\n" +
                           "VLS_UPDATER_RESULT='" + result_json + "'\n" +
                           "VLS_UPDATER_EXIT=" + std::to_string(exit_code) + "\n";
    size_t from = text.find("# scenario {\n");
    size_t to = text.find("# } scenario\n");
    EXPECT_NE(from, std::string::npos);
    text = text.substr(0, from) + scenario + text.substr(to);
    fs::path path = dir_.path() / (name + ".bin");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path Record(const std::string& name = "package") const {
    return dir_.path() / (name + ".record");
  }
  // The record of the stand-in: "arg" lines in order, and the other keys.
  std::vector<std::pair<std::string, std::string>> RecordLines(
      const std::string& name = "package") {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(Record(name));
    for (std::string line; std::getline(in, line);) {
      size_t space = line.find(' ');
      out.emplace_back(line.substr(0, space),
                       space == std::string::npos ? "" : line.substr(space + 1));
    }
    return out;
  }
  static std::string Value(const std::vector<std::pair<std::string, std::string>>& lines,
                           const std::string& key) {
    for (const auto& [k, v] : lines) {
      if (k == key) return v;
    }
    return "";
  }

  std::string Offer(const fs::path& package, const std::string& more = "") {
    return R"({"status": 200, "version": ")" + std::string(kNew) + R"(", "package_file": ")" +
           package.string() + "\"" + more + "}";
  }
  void Queue(const std::string& endpoint, const std::string& item) {
    ASSERT_TRUE(gateway_->Post("/queue/" + endpoint, item)) << endpoint << " " << item;
  }

  // A pending record of a job, as an installation leaves it.
  std::string WritePending(base::Time started, const std::string& version = kNew,
                           const std::string& job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b") {
    pendingUpdate p{job, version, started.UTC(), kAgentID};
    auto text = base::json::Marshal(p);
    EXPECT_TRUE(text);
    EXPECT_FALSE(config::WriteFileAtomic(pendingUpdatePath(paths_), *text));
    return job;
  }
  void WriteResult(const std::string& job, const std::string& json) {
    fs::create_directories(jobFolder(paths_, job));
    std::ofstream(jobFolder(paths_, job) / kUpdaterResultFile) << json;
  }

  std::vector<boost::json::object> Statuses(size_t n) {
    return gateway_->Wait("update_status", static_cast<int>(n));
  }

  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  config::Paths paths_ = config::NewPaths(dir_.path() / "data");
  std::shared_ptr<logging::testing::CapturedLog> log_ =
      std::make_shared<logging::testing::CapturedLog>(kAcrossProcesses.limit);
  std::unique_ptr<TestGateway> gateway_;
  std::optional<updates::KeyList> keys_;
  identity::ClientCertificate cert_;
  config::CertPool pool_;
  std::unique_ptr<ServiceForTests> services_;
  std::unique_ptr<LinkForTests> link_;
  std::shared_ptr<netpath::Dialer> dialer_ = [this] {
    netpath::Dialer::Options options;
    options.clock = &clock_;
    return std::make_shared<netpath::Dialer>(std::move(options));
  }();
  std::unique_ptr<selfUpdate> updater_;
  base::CancelFunc cancel_;
  std::thread task_;
  std::mutex mu_;
  std::condition_variable changed_;
  int waits_ = 0;
};

// 12 s after the connection the task asks for an offer, takes it, downloads and checks the
// package, reports INSTALLING, records the pending update and starts the updater as the
// agent starts it. The updater then ends without stopping the service: 60 s later its result
// is read and the update, still on the old version, is reported FAILED and cleaned up.
TEST_F(SelfUpdateTest, AnOfferBecomesTheUpdaterStartedWithItsFlagsThenIsSettledSixtySecondsOn) {
  StartGateway("{}");
  fs::path package =
      Package(R"({"success": true, "version": "0.4.0", "agent_id": "agt-update-1"})");
  Queue("next", Offer(package, R"(, "job_id_upper": true)"));
  StartTask(kOld);
  ASSERT_TRUE(WaitIdle(1));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(kFirstUpdateLook - 1ms);
  EXPECT_TRUE(gateway_->Records("update_next").empty());
  clock_.Advance(1ms);
  ASSERT_TRUE(WaitIdle(2)) << log_->Text();

  std::vector<boost::json::object> next = gateway_->Records("update_next");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(NoProblems(next[0])) << boost::json::serialize(next[0]);
  EXPECT_EQ(boost::json::serialize(next[0].at("request")), R"({"arch":"amd64","version":"0.3.0"})");
  EXPECT_EQ(StrMember(next[0], "agent_id"), kAgentID);
  const std::string job = StrMember(next[0], "job_id");
  ASSERT_NE(StrMember(next[0], "offered_job_id"), job);  // offered in upper case

  // Every URL and the folder use the canonical job id.
  std::vector<boost::json::object> packages = gateway_->Records("update_package");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(StrMember(packages[0], "path"), "/agent/v1/updates/" + job + "/package");
  std::vector<boost::json::object> statuses = gateway_->Records("update_status");
  ASSERT_GE(statuses.size(), 1u);
  EXPECT_EQ(StrMember(statuses[0], "path"), "/agent/v1/updates/" + job + "/status");
  EXPECT_EQ(StrMember(statuses[0], "report"), "INSTALLING");
  EXPECT_EQ(StrMember(statuses[0], "version"), kOld);
  EXPECT_TRUE(NoProblems(statuses[0])) << boost::json::serialize(statuses[0]);
  EXPECT_TRUE(log_->WaitFor("mise à jour signée démarrée"));

  // The updater's arguments, how it was started and from which bytes.
  auto lines = RecordLines();
  fs::path folder = paths_.Base / "updates" / job;
  std::vector<std::string> args;
  for (const auto& [k, v] : lines) {
    if (k == "arg") args.push_back(v);
  }
  EXPECT_EQ(args,
            (std::vector<std::string>{"upgrade", "--expected-version", kNew, "--timeout", "90s",
                                      "--result-file", (folder / "result.json").string()}));
  EXPECT_EQ(Value(lines, "program"), "/proc/self/fd/4");
  EXPECT_EQ(Value(lines, "image"), Sha256Hex(testing::ReadText(package)));
  EXPECT_EQ(Value(lines, "group"), Value(lines, "pid"));  // a process group of its own
  EXPECT_GE(std::stoi(Value(lines, "nice")), 10);         // below normal priority
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "Velisto-Update.exe").permissions() & fs::perms::all,
            fs::perms::owner_all);

  // The pending record, as the restarted service reads it.
  auto pending = config::ReadFile(pendingUpdatePath(paths_));
  ASSERT_TRUE(pending);
  auto record = base::json::Unmarshal<pendingUpdate>(*pending);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->job_id, job);
  EXPECT_EQ(record->version, kNew);
  EXPECT_EQ(record->agent_id, kAgentID);
  EXPECT_TRUE(record->started_at.Equal(clock_.Now()));
  EXPECT_FALSE(services_->busy());

  // The updater ended without stopping the service: settled on the 60 s timer.
  clock_.Advance(kPendingUpdateRecheck - 1ms);
  EXPECT_EQ(gateway_->Records("update_status").size(), 1u);
  clock_.Advance(1ms);
  statuses = Statuses(2);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(StrMember(statuses[1], "report"), "FAILED");
  EXPECT_EQ(StrMember(statuses[1], "error"), kFailedResult);
  ASSERT_TRUE(Eventually([&] { return !fs::exists(pendingUpdatePath(paths_)); }, kAcrossProcesses));
  // The settled job keeps its folder, where the technician finds what the updater left.
  EXPECT_TRUE(fs::exists(folder));
}

// After the restart the result file decides, reported by the running version.
TEST_F(SelfUpdateTest, AfterTheRestartTheResultFileDecidesTheFinalStatus) {
  StartGateway("{}");
  struct Case {
    const char* name;
    const char* running;
    const char* result;
    const char* status;
    const char* error;
  };
  const Case cases[] = {
      {"success", kNew, R"({"success": true, "version": "0.4.0", "agent_id": "agt-update-1"})",
       "SUCCEEDED", ""},
      {"rolled back", kOld,
       R"({"success": false, "version": "0.4.0", "agent_id": "agt-update-1", "rolled_back": true})",
       "FAILED", kRolledBack},
      {"failure", kOld, R"({"success": false, "version": "0.4.0", "agent_id": "agt-update-1"})",
       "FAILED", kFailedResult},
      {"another agent", kNew, R"({"success": true, "version": "0.4.0", "agent_id": "agt-2"})",
       "FAILED", kFailedResult},
      {"another version", kNew,
       R"({"success": true, "version": "0.4.1", "agent_id": "agt-update-1"})", "FAILED",
       kFailedResult},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string job = WritePending(clock_.Now().Add(-30s));
    WriteResult(job, c.result);
    StartTask(c.running);
    AdvanceIdle(kFirstUpdateLook);
    std::vector<boost::json::object> statuses = Statuses(++n);
    ASSERT_EQ(statuses.size(), n);
    EXPECT_EQ(StrMember(statuses[n - 1], "report"), c.status);
    EXPECT_EQ(StrMember(statuses[n - 1], "error"), c.error);
    EXPECT_EQ(StrMember(statuses[n - 1], "version"), c.running);
    EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
    EXPECT_TRUE(fs::exists(jobFolder(paths_, job) / kUpdaterResultFile));
    StopTask();
  }
}

// A result file counts only when small enough, readable and with a valid version; otherwise
// the record waits for the health file or the 10 minutes.
TEST_F(SelfUpdateTest, AResultFileThatDoesNotCountLeavesTheUpdateWaiting) {
  StartGateway("{}");
  auto client = NewClient();
  updater_ = NewUpdater(kNew);
  const std::string good = R"({"success": true, "version": "0.4.0", "agent_id": "agt-update-1"})";
  for (const std::string& result :
       {std::string("{"), std::string(R"({"success": true, "version": "v4"})"),
        good.substr(0, good.size() - 1) + std::string(16384, ' ') + "}"}) {
    std::string job = WritePending(clock_.Now().Add(-30s));
    WriteResult(job, result);
    EXPECT_TRUE(updater_->reportUpdate(base::Background(), *client)) << result.substr(0, 40);
    EXPECT_TRUE(fs::exists(pendingUpdatePath(paths_)));
  }
  EXPECT_TRUE(gateway_->Records("update_status").empty());
}

// Without a result file: a service already running the new version and connected since the
// start reports SUCCEEDED once 2 minutes have passed; otherwise FAILED 10 minutes after it.
TEST_F(SelfUpdateTest, WithoutAResultFileTheHealthFileOrTenMinutesDecide) {
  StartGateway("{}");
  const base::Time started = clock_.Now();
  WritePending(started);
  auto healthAt = [&](base::Time at) {
    config::Health h;
    h.version = kNew;
    h.agent_id = kAgentID;
    h.status = "connected";
    h.updated_at = at;
    h.connected_at = started;
    ASSERT_FALSE(config::SaveHealth(paths_, h));
  };
  StartTask(kNew);
  ASSERT_TRUE(WaitIdle(1));
  AdvanceIdle(kFirstUpdateLook);       // 12 s: too early for the health file
  AdvanceIdle(kPendingUpdateRecheck);  // 72 s
  EXPECT_TRUE(gateway_->Records("update_status").empty());
  healthAt(clock_.Now().Add(kPendingUpdateRecheck - 10s));  // fresh at 132 s
  AdvanceIdle(kPendingUpdateRecheck);
  std::vector<boost::json::object> statuses = Statuses(1);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(StrMember(statuses[0], "report"), "SUCCEEDED");
  EXPECT_EQ(StrMember(statuses[0], "error"), "");
  EXPECT_TRUE(NoProblems(statuses[0])) << boost::json::serialize(statuses[0]);
  StopTask();

  // Health that does not confirm: an old version, then a stale file.
  WritePending(clock_.Now());
  healthAt(clock_.Now());
  StartTask(kOld);
  AdvanceIdle(kFirstUpdateLook);
  for (int i = 0; i < 9; ++i) AdvanceIdle(kPendingUpdateRecheck);  // 9 min 12 s
  EXPECT_EQ(gateway_->Records("update_status").size(), 1u);
  AdvanceIdle(kPendingUpdateRecheck);  // 10 min 12 s
  statuses = Statuses(2);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(StrMember(statuses[1], "report"), "FAILED");
  EXPECT_EQ(StrMember(statuses[1], "error"), kUnconfirmed);
  EXPECT_EQ(StrMember(statuses[1], "version"), kOld);
  EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
}

// The health file confirms only with every condition.
TEST_F(SelfUpdateTest, TheHealthFileConfirmsOnlyTheNewVersionConnectedSinceTheStart) {
  StartGateway("{}");
  updater_ = NewUpdater(kNew);
  const base::Time started = clock_.Now().Add(-3min);
  const base::Time now = clock_.Now();
  pendingUpdate pending{"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", kNew, started, kAgentID};
  struct Case {
    const char* name;
    std::function<void(config::Health&)> change;
    bool confirmed;
  };
  const Case cases[] = {
      {"all hold", [](config::Health&) {}, true},
      {"not connected", [](config::Health& h) { h.status = "disconnected"; }, false},
      {"another agent", [](config::Health& h) { h.agent_id = "agt-2"; }, false},
      {"another version", [](config::Health& h) { h.version = kOld; }, false},
      {"no connection time", [](config::Health& h) { h.connected_at.reset(); }, false},
      {"connected before the start", [&](config::Health& h) { h.connected_at = started.Add(-1s); },
       false},
      {"updated 30 s ago", [&](config::Health& h) { h.updated_at = now.Add(-30s); }, false},
      {"updated 29 s ago", [&](config::Health& h) { h.updated_at = now.Add(-29s); }, true},
      {"updated 6 s ahead", [&](config::Health& h) { h.updated_at = now.Add(6s); }, false},
      {"updated 5 s ahead", [&](config::Health& h) { h.updated_at = now.Add(5s); }, true},
  };
  for (const Case& c : cases) {
    config::Health h;
    h.version = kNew;
    h.agent_id = kAgentID;
    h.status = "connected";
    h.updated_at = now;
    h.connected_at = started;
    c.change(h);
    ASSERT_FALSE(config::SaveHealth(paths_, h));
    EXPECT_EQ(updater_->confirmUpdatedVersion(pending), c.confirmed) << c.name;
  }
  fs::remove(paths_.Health);
  EXPECT_FALSE(updater_->confirmUpdatedVersion(pending)) << "no health file";
  auto older = NewUpdater(kOld);
  config::Health h{kNew, kAgentID, "connected", "", now, started};
  ASSERT_FALSE(config::SaveHealth(paths_, h));
  EXPECT_FALSE(older->confirmUpdatedVersion(pending)) << "running another version";
}

// Unusable records are moved aside under a stamped name, and a look for an offer follows.
TEST_F(SelfUpdateTest, AnUnusableRecordIsMovedAsideAndALookForAnOfferFollows) {
  StartGateway("{}");
  auto client = NewClient();
  updater_ = NewUpdater(kNew);
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string started = clock_.Now().UTC().Format3339Nano();
  auto record = [&](const std::string& members) {
    return R"({"job_id": ")" + job + R"(", "version": "0.4.0", "started_at": ")" + started + "\"" +
           members + "}";
  };
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{"},
      {"bad version",
       R"({"job_id": ")" + job + R"(", "version": "4", "started_at": ")" + started + "\"}"},
      {"no start", R"({"job_id": ")" + job + R"(", "version": "0.4.0"})"},
      {"started in an hour", R"({"job_id": ")" + job + R"(", "version": "0.4.0", "started_at": ")" +
                                 clock_.Now().Add(1h).UTC().Format3339Nano() + "\"}"},
      {"another agent", record(R"(, "agent_id": "agt-2")")},
      {"nil job",
       R"({"job_id": "00000000-0000-0000-0000-000000000000", "version": "0.4.0", "started_at": ")" +
           started + "\"}"},
      {"not a job id",
       R"({"job_id": "job-7", "version": "0.4.0", "started_at": ")" + started + "\"}"},
      {"too large", record(R"(, "padding": ")" + std::string(4096, 'x') + "\"")},
  };
  int moved = 0;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(config::WriteFileAtomic(pendingUpdatePath(paths_), text));
    clock_.Advance(1s);  // a stamp of its own
    fs::path aside = quarantineName(pendingUpdatePath(paths_), clock_.Now());
    EXPECT_FALSE(updater_->reportUpdate(base::Background(), *client));
    EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
    EXPECT_EQ(testing::ReadText(aside), text);
    EXPECT_EQ(log_->Count("suivi local de mise à jour corrompu mis à l’écart ; nouvelle "
                          "vérification auprès du serveur"),
              ++moved);
  }
  // The stamp: UTC, yyyyMMddTHHmmss.nnnnnnnnn.
  EXPECT_EQ(quarantineName("/s/update-pending.json", base::Time::Unix(1709214301, 42)).string(),
            "/s/update-pending.json.invalid-20240229T134501.000000042");
  // A usable record with its other fields in upper case is kept.
  ASSERT_FALSE(config::WriteFileAtomic(pendingUpdatePath(paths_),
                                       record(R"(, "agent_id": "agt-update-1")")));
  EXPECT_TRUE(updater_->reportUpdate(base::Background(), *client));
  EXPECT_TRUE(gateway_->Records("update_status").empty());

  // Through the task: the record moved aside, then the look for an offer.
  ASSERT_FALSE(config::WriteFileAtomic(pendingUpdatePath(paths_),
                                       R"({"job_id": ")" + job +
                                           R"(", "version": "0.4.0", "started_at": ")" +
                                           clock_.Now().Add(1h).UTC().Format3339Nano() + "\"}"));
  StartTask(kNew);
  ASSERT_TRUE(WaitIdle(1));
  AdvanceIdle(kFirstUpdateLook);
  EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
  EXPECT_EQ(gateway_->Records("update_next").size(), 1u);
}

// The final report: accepted, or refused with 404, 409 or 410, settles the update (logged as
// already closed); another refusal keeps the record and tries again 60 s later.
TEST_F(SelfUpdateTest, AFinalReportRefusedWith404Or409Or410SettlesAndOthersAreRetried) {
  StartGateway("{}");
  size_t n = 0;
  for (int code : {404, 409, 410}) {
    SCOPED_TRACE(code);
    std::string job = WritePending(clock_.Now());
    WriteResult(job, R"({"success": true, "version": "0.4.0", "agent_id": "agt-update-1"})");
    Queue("status", "{\"status\": " + std::to_string(code) + "}");
    StartTask(kNew);
    AdvanceIdle(kFirstUpdateLook);
    ASSERT_EQ(Statuses(++n).size(), n);
    EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
    EXPECT_EQ(log_->Count("suivi de mise à jour déjà clos côté serveur"), static_cast<int>(n));
    // Settled: the next look is for an offer, 60 s later.
    AdvanceIdle(kPendingUpdateRecheck);
    EXPECT_EQ(gateway_->Records("update_status").size(), n);
    EXPECT_EQ(gateway_->Records("update_next").size(), n);
    StopTask();
  }
  std::string job = WritePending(clock_.Now());
  WriteResult(job, R"({"success": true, "version": "0.4.0", "agent_id": "agt-update-1"})");
  Queue("status", R"({"status": 500})");
  StartTask(kNew);
  AdvanceIdle(kFirstUpdateLook);
  ASSERT_EQ(Statuses(n + 1).size(), n + 1);
  EXPECT_TRUE(fs::exists(pendingUpdatePath(paths_)));
  EXPECT_TRUE(log_->WaitFor("confirmation de mise à jour différée"));
  EXPECT_EQ(log_->Count("état mise à jour refusé (HTTP 500)"), 1);
  AdvanceIdle(kPendingUpdateRecheck);
  std::vector<boost::json::object> statuses = Statuses(n + 2);
  ASSERT_EQ(statuses.size(), n + 2);
  EXPECT_EQ(StrMember(statuses.back(), "report"), "SUCCEEDED");
  EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
  EXPECT_EQ(gateway_->Records("update_next").size(), n);
}

// While another holder has the busy flag, neither the first look nor hints make a request;
// with a pending update a hint makes none either; once free, a hint makes one.
TEST_F(SelfUpdateTest, HintsWhileBusyOrPendingMakeNoRequest) {
  StartGateway("{}");
  StartTask(kOld);
  ASSERT_TRUE(services_->tryTakeBusy());
  ASSERT_TRUE(WaitIdle(1));
  AdvanceIdle(kFirstUpdateLook);
  for (int i = 0; i < 3; ++i) {
    int n = Waits();
    link_->updateHint().Raise();
    ASSERT_TRUE(WaitIdle(n + 1));
  }
  EXPECT_TRUE(gateway_->Records("update_next").empty());
  services_->releaseBusy();

  WritePending(clock_.Now());
  int n = Waits();
  link_->updateHint().Raise();
  ASSERT_TRUE(WaitIdle(n + 1));
  EXPECT_TRUE(gateway_->Records("update_next").empty());

  fs::remove(pendingUpdatePath(paths_));
  n = Waits();
  link_->updateHint().Raise();
  ASSERT_TRUE(WaitIdle(n + 1));
  EXPECT_EQ(gateway_->Records("update_next").size(), 1u);
  EXPECT_TRUE(gateway_->Records("update_status").empty());
}

// A bad offer installs nothing: no pending record, no updater run; the refusal's status
// report (or none) and error are the ones each case calls for.
TEST_F(SelfUpdateTest, ABadOfferInstallsNothing) {
  StartGateway("{}");
  auto client = NewClient();
  updater_ = NewUpdater(kOld);
  fs::path package = Package("");
  struct Case {
    const char* name;
    std::string next;
    std::string package;  // queued for the package endpoint; "" none
    std::string status;   // queued for the status endpoint; "" none
    std::string error;
    const char* report;  // the error text of the FAILED report; nullptr: no report at all
    bool downloaded;
  };
  const Case cases[] = {
      {"nothing offered", R"({"status": 204})", "", "", "", nullptr, false},
      {"next refused", R"({"status": 500})", "", "", "proposition HTTP 500", nullptr, false},
      {"next redirected", R"({"status": 302})", "", "", "redirection refusée", nullptr, false},
      {"not an offer", R"({"status": 200, "body": "[1]"})", "", "", "*", nullptr, false},
      {"bad job id", Offer(package, R"(, "job_id": "job-7")"), "", "",
       "identifiant de mise à jour invalide", nullptr, false},
      {"bad signature", Offer(package, R"(, "signature": "bad")"), "", "",
       "signature de mise à jour invalide", "Signature du manifeste invalide", false},
      {"unknown key", Offer(package, R"(, "signature": "unknown_key")"), "", "",
       "signature de mise à jour invalide", "Signature du manifeste invalide", false},
      {"for Linux", Offer(package, R"(, "os": "LINUX")"), "", "",
       "version ou paquet non pris en charge", "Signature du manifeste invalide", false},
      {"same version",
       R"({"status": 200, "version": "0.3.0", "package_file": ")" + package.string() + "\"}", "",
       "", "version inférieure ou identique refusée", nullptr, false},
      {"older version",
       R"({"status": 200, "version": "0.2.9", "package_file": ")" + package.string() + "\"}", "",
       "", "version inférieure ou identique refusée", nullptr, false},
      {"package missing", Offer(package), R"({"status": 404})", "", "téléchargement HTTP 404",
       nullptr, true},
      {"package redirected", Offer(package), R"({"status": 307})", "", "redirection refusée",
       nullptr, true},
      {"a byte more", Offer(package), R"({"variant": "one_more"})", "",
       "intégrité du paquet invalide", "Intégrité du paquet invalide", true},
      {"a byte less", Offer(package), R"({"variant": "one_less"})", "",
       "intégrité du paquet invalide", "Intégrité du paquet invalide", true},
      {"another digest", Offer(package), R"({"variant": "altered"})", "",
       "intégrité du paquet invalide", "Intégrité du paquet invalide", true},
      {"INSTALLING refused", Offer(package), "", R"({"status": 500})",
       "état mise à jour refusé (HTTP 500)", nullptr, true},
  };
  size_t statuses = 0, downloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue("next", c.next);
    if (!c.package.empty()) Queue("package", c.package);
    if (!c.status.empty()) Queue("status", c.status);
    base::Error err = updater_->checkUpdate(base::Background(), *client);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else if (c.error != "*") {
      EXPECT_EQ(err.message(), c.error);
    } else {
      EXPECT_TRUE(err);
    }
    std::vector<boost::json::object> reports = gateway_->Records("update_status");
    if (c.report) {
      ASSERT_EQ(reports.size(), ++statuses);
      EXPECT_EQ(StrMember(reports.back(), "report"), "FAILED");
      EXPECT_EQ(StrMember(reports.back(), "error"), c.report);
      EXPECT_EQ(StrMember(reports.back(), "version"), kOld);
    } else if (c.status.empty()) {
      EXPECT_EQ(reports.size(), statuses);
    } else {
      ASSERT_EQ(reports.size(), ++statuses);
      EXPECT_EQ(StrMember(reports.back(), "report"), "INSTALLING");
    }
    if (c.downloaded) ++downloads;
    EXPECT_EQ(gateway_->Records("update_package").size(), downloads);
    EXPECT_FALSE(fs::exists(pendingUpdatePath(paths_)));
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_FALSE(services_->busy());
  }
}

// The look for an offer through the task logs its failure with the error.
TEST_F(SelfUpdateTest, AFailedLookIsLoggedWithItsError) {
  StartGateway(R"({"next": {"default": {"status": 503}}})");
  StartTask(kOld);
  ASSERT_TRUE(WaitIdle(1));
  AdvanceIdle(kFirstUpdateLook);
  std::vector<std::string> lines = log_->With("mise à jour reportée");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"error\":\"proposition HTTP 503\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"level\":\"WARN\""), std::string::npos) << lines[0];
}

// What runs is what was verified: a file put at the updater's path after the check is never
// started; the checked bytes are.
TEST_F(SelfUpdateTest, AFileReplacedAfterTheCheckNeverRuns) {
  StartGateway("{}");
  fs::path package = Package("");
  fs::path other = Package("", 0, "replacement");
  fs::path updaterPath;
  auto processes = std::make_shared<InterposedProcesses>(
      platform::NewSystemForTests(dir_.path() / "platform").processes, [&] {
        // The path of the only job folder, replaced as another writer would.
        for (const auto& entry : fs::directory_iterator(paths_.Base / "updates")) {
          updaterPath = entry.path() / "Velisto-Update.exe";
        }
        fs::copy_file(other, updaterPath.string() + ".new");
        fs::permissions(updaterPath.string() + ".new", fs::perms::owner_all);
        fs::rename(updaterPath.string() + ".new", updaterPath);
      });
  auto client = NewClient();
  updater_ = NewUpdater(kOld, processes);
  Queue("next", Offer(package));
  EXPECT_FALSE(updater_->checkUpdate(base::Background(), *client));
  ASSERT_FALSE(updaterPath.empty());
  EXPECT_EQ(testing::ReadText(updaterPath), testing::ReadText(other));
  EXPECT_FALSE(fs::exists(Record("replacement")));
  auto lines = RecordLines();
  EXPECT_EQ(Value(lines, "image"), Sha256Hex(testing::ReadText(package)));
}

// Nothing removes a job's folder: a look for an offer leaves those of earlier jobs, whatever
// their names.
TEST_F(SelfUpdateTest, ALookForAnOfferLeavesTheFoldersOfEarlierJobs) {
  StartGateway("{}");
  const std::vector<std::string> jobs = {"11111111-2222-4333-8444-555555555555", "leftover"};
  for (const std::string& job : jobs) {
    fs::create_directories(paths_.Base / "updates" / job);
    std::ofstream(paths_.Base / "updates" / job / kUpdaterResultFile) << R"({"success": false})";
  }
  StartTask(kOld);
  ASSERT_TRUE(WaitIdle(1));
  AdvanceIdle(kFirstUpdateLook);
  EXPECT_EQ(gateway_->Records("update_next").size(), 1u);
  for (const std::string& job : jobs) {
    EXPECT_TRUE(fs::exists(paths_.Base / "updates" / job / kUpdaterResultFile)) << job;
  }
}

// Outside service mode the task returns at once.
TEST_F(SelfUpdateTest, UnderTheRunCommandNothingIsAsked) {
  StartGateway("{}");
  updater_ = NewUpdater(kOld);
  config::Paths paths = paths_;
  ServiceForTests notService(paths, logging::New(logging::Level::kInfo, {log_}, clock_), clock_,
                             kAgentID, gateway_->Info("gateway_url"), /*service=*/false);
  selfUpdate poller(notService, {dialer_, nullptr, keys_, kOld, nullptr});
  poller.pollUpdates(base::Background(), *link_);  // returns at once
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

}  // namespace
}  // namespace vls::core
