// The command runner with recording executors, a recording gateway link, a fake clock and its
// journal in a temporary folder.
#include "agent/internal/core/commands/command_runner.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/config/files.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using agentv1::COMMAND_STATUS_ACKNOWLEDGED;
using agentv1::COMMAND_STATUS_FAILED;
using agentv1::COMMAND_STATUS_REJECTED;
using agentv1::COMMAND_STATUS_SUCCEEDED;
using base::testing::Eventually;

// The fake clock begins here, so every expiry, journal time and scan time in the tests is an
// offset from this moment.
const base::Time kStart = base::Time::Unix(1767225600);  // 2026-01-01T00:00:00Z

// A protobuf Timestamp holds whole seconds and the nanosecond remainder in separate fields, so
// both must be set to carry the full time.
void SetTime(google::protobuf::Timestamp* ts, base::Time t) {
  ts->set_seconds(t.Unix());
  ts->set_nanos(t.Nanosecond());
}

// A gateway connection that records the command results sent on it and can refuse sends.
class RecordingLink final : public GatewayLink {
 public:
  RecordingLink() = default;

  base::Error send(const base::Context& ctx, agentv1::Envelope envelope) override {
    // The attempt is counted before any waiting or failing, so a test can see that a send has
    // entered the link while it is still held there, and refused sends count too.
    int attempt = attempts_++;
    // The wait comes before mu_ is taken, so results() stays usable while a send is held. A
    // cancelled context also ends the wait, and the send then goes on as usual.
    if (blockSends_) (void)unblock_.Wait(ctx);
    std::lock_guard lock(mu_);
    // A refused send is counted in attempts_ but leaves nothing in results_. With failFrom(1),
    // attempt 0 is recorded and attempts 1, 2 and so on return the error.
    if (failFrom_ >= 0 && attempt >= failFrom_) return base::New("connexion fermée");
    results_.push_back(envelope.command_result());
    return {};
  }
  config::State state() const override { return {}; }
  const config::CertPool& pool() const override { return pool_; }
  base::WakeSignal& updateHint() override { return hint_; }
  void sendInventory(const base::Context&, bool forced) override {
    // The forced count goes up before the total, so a test that has seen inventories_ reach 1 can
    // read forcedInventories_ at once and get a settled value.
    if (forced) forcedInventories_++;
    inventories_++;
  }

  // Returns a copy made under the lock, so a test can walk through it while the runner's thread
  // goes on sending.
  std::vector<agentv1::CommandResult> results() const {
    std::lock_guard lock(mu_);
    return results_;
  }
  // The results for one command id, in the order sent.
  std::vector<agentv1::CommandResult> resultsFor(const std::string& id) const {
    std::vector<agentv1::CommandResult> out;
    for (const agentv1::CommandResult& r : results()) {
      if (r.command_id() == id) out.push_back(r);
    }
    return out;
  }
  // Sends from attempt number `n` on (counted from 0) fail.
  void failFrom(int n) {
    // The number counts from the link's creation, not from this call: failFrom(0) makes every
    // later send fail even when some have already gone through.
    std::lock_guard lock(mu_);
    failFrom_ = n;
  }

  // The counters and the switch are atomic because the tests read or set them while the runner's
  // thread is inside send or sendInventory, outside mu_.
  std::atomic<int> attempts_{0};
  std::atomic<int> inventories_{0};
  std::atomic<int> forcedInventories_{0};
  std::atomic<bool> blockSends_{false};
  base::Event unblock_;

 private:
  config::CertPool pool_;
  base::WakeSignal hint_;
  mutable std::mutex mu_;
  std::vector<agentv1::CommandResult> results_;  // guarded by mu_
  // A negative value means that no send is refused.
  int failFrom_ = -1;                            // guarded by mu_
};

// Platform and scan executors that record what they were asked to do.
struct Executors {
  std::mutex mu;
  std::vector<std::string> started;  // command ids, in the order run
  std::vector<std::string> scans;    // "wu" and "sw", in the order run
  int running = 0;
  int maxRunning = 0;
  std::atomic<bool> block{false};
  base::Event gate;  // blocked commands go on once it is closed (or the runner stops)
  // When empty, each command succeeds with "ok " and its id as output. It is read without mu, so a
  // test sets it before it gives the runner a command.
  std::function<cmdOutcome(const agentv1::AgentCommand&)> outcomeFor;

  std::vector<std::string> startedIds() {
    std::lock_guard lock(mu);
    return started;
  }
  std::vector<std::string> scansRun() {
    std::lock_guard lock(mu);
    return scans;
  }

  // The lambdas capture this object, so it must outlive the runner that holds them. Rig ensures
  // that by declaring exec_ before runner_. No wake executor is set here; the wake test installs
  // its own table.
  commandExecutors make() {
    commandExecutors e;
    e.platform = [this](const commandExecutors&, const base::Context& ctx,
                        const agentv1::AgentCommand& c, const protocol::CommandParams&) {
      {
        std::lock_guard lock(mu);
        // The id is noted before the command is held, so startedIds() tells a test that the
        // command is running while the gate is still shut.
        started.push_back(c.command_id());
        // Two overlapping commands would raise running to 2 and leave maxRunning at 2 for good,
        // even after both had ended.
        maxRunning = std::max(maxRunning, ++running);
      }
      // The inner block has released mu by now; holding it here would make startedIds() hang for
      // as long as the command is held. Cancelling the runner's context also ends the wait, so
      // stop() works with the gate shut.
      if (block) (void)gate.Wait(ctx);
      // The hook runs without mu, so it may take its time or call back into the runner, as the
      // progress test does.
      cmdOutcome o = outcomeFor ? outcomeFor(c) : succeeded("ok " + c.command_id());
      std::lock_guard lock(mu);
      --running;
      return o;
    };
    e.scanUpdates = [this](const base::Context&) {
      std::lock_guard lock(mu);
      scans.push_back("wu");
      agentv1::WindowsUpdates wu;
      // The stamp stays at kStart however far the clock has moved. The daily test scans at 15
      // minutes and expects the next scan 24 hours after that, so the interval is counted from the
      // run and not from this stamp.
      wu.mutable_checked_at()->set_seconds(kStart.Unix());
      wu.add_pending()->set_title("Mise à jour cumulative");
      return wu;
    };
    e.scanSoftware = [this](const base::Context&) {
      std::lock_guard lock(mu);
      scans.push_back("sw");
      agentv1::SoftwareUpdates sw;
      sw.add_available()->set_package_id("Editeur.Outil");
      return sw;
    };
    return e;
  }
};

// The defaults are parameters that the runner accepts for RUN_SCRIPT. No expiry is set, and such a
// command stays runnable however far the clock moves; tests about expiry add one themselves.
agentv1::AgentCommand Command(std::string id, std::string type = "RUN_SCRIPT",
                              std::string params = R"({"shell":"cmd","script":"dir"})") {
  agentv1::AgentCommand c;
  c.set_command_id(std::move(id));
  c.set_type(std::move(type));
  c.set_params_json(std::move(params));
  c.set_issued_by("Marie Technicienne");
  return c;
}

// The file's bytes, read while the runner may replace it. On Windows a file open for reading
// without FILE_SHARE_DELETE cannot be renamed over, and the runner's write would fail: the test
// opens it as a reader that never stands in the way.
base::Result<std::string> readWhileTheRunnerWrites(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // This is also the path taken before the runner has written its first journal; journalFile()
  // turns the error into an empty list.
  if (file == INVALID_HANDLE_VALUE) return base::Fail(base::New("ouverture impossible"));
  std::string content;
  char buffer[64 * 1024];
  // At the end of the file ReadFile succeeds with n at 0, which ends the loop. A file larger than
  // the 64 KiB buffer is gathered over several turns.
  DWORD n = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
  CloseHandle(file);
  return content;
#else
  // POSIX lets a file be renamed over while it is open for reading, so the ordinary reader does
  // not disturb the runner here.
  return config::ReadFile(path);
#endif
}

// One runner with its basics, journal folder, clock and link.
class Rig {
 public:
  Rig()
      : clock_(kStart),
        basics_{config::NewPaths(dir_.path()),
                logging::New(logging::Level::kInfo,
                             std::vector<std::shared_ptr<logging::Writer>>{lines_}, clock_),
                &clock_, &random_, true},
        runner_(std::make_unique<commandRunner>(basics_, exec_.make())) {
    // The context is passed to attach() and run() later on, so it can be made after the runner
    // itself.
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  }
  // The runner goes before the link: a refresh it started may still be using the link.
  ~Rig() {
    // The order matters: stop() joins the runner's thread, detach() then waits for a send still
    // using link_, and only after that is the runner destroyed. Detaching a link that is not bound
    // changes nothing, so tests that never attached can end here too.
    stop();
    runner_->detach(link_);
    runner_.reset();
  }

  void start() {
    // Only the queue and the daily scans need this thread. Some tests leave it out on purpose,
    // because attach() and the immediate refusals in onCommand() do their work on the caller's
    // thread.
    task_ = std::thread([this] { runner_->run(ctx_); });
  }
  // Attaches the link, starts the runner and gives it command `id`, which the executors hold
  // until their gate closes; true once it runs.
  [[nodiscard]] bool startBusyWith(std::string id) {
    // Holding must be switched on before the command is handed over, or it could finish before the
    // test looks. The final check wants exactly one started command, so this is meant for a rig
    // that has run nothing yet.
    exec_.block = true;
    runner_->attach(ctx_, link_);
    start();
    runner_->onCommand(Command(std::move(id)));
    return Eventually([&] { return exec_.startedIds().size() == 1; });
  }
  void stop() {
    // The cancel comes before the join because run() goes on until its context ends. The
    // joinable() check lets a test call stop() itself and the destructor call it again, or for the
    // first time when start() was never called.
    cancel_();
    if (task_.joinable()) task_.join();
  }

  std::filesystem::path stateDir() const { return basics_.paths.StateDir; }
  std::filesystem::path journalPath() const { return stateDir() / kJournalFile; }
  // A journal that is absent, cannot be opened or cannot be decoded comes back as an empty list,
  // so polling code simply tries again. An empty result therefore does not tell these cases apart.
  std::vector<cmdRecord> journalFile() const {
    base::Result<std::string> text = readWhileTheRunnerWrites(journalPath());
    if (!text) return {};
    return decodeJournal(*text).value_or(std::vector<cmdRecord>{});
  }
  // To be called before the first call into the runner that loads its files: loading is lazy and
  // happens once, so a journal written later would not be picked up. The assertion is false on
  // success because an error object converts to true when it holds an error.
  void writeJournal(const std::vector<cmdRecord>& records) const {
    ASSERT_FALSE(config::WriteFileAtomic(journalPath(), encodeJournal(records).value()));
  }
  void writeState(std::string_view name, std::string_view text) const {
    ASSERT_FALSE(config::WriteFileAtomic(stateDir() / name, text));
  }
  std::string log() const { return lines_->Text(); }

  // Members are built in the order declared here, and later ones use earlier ones: basics_ needs
  // the folder, the log, the clock and the random source, and runner_ needs basics_ and exec_.
  // Moving a line can hand out something not yet built.
  platform::TempDirForTests dir_;
  std::shared_ptr<logging::testing::CapturedLog> lines_ =
      std::make_shared<logging::testing::CapturedLog>();
  base::FakeClock clock_;
  base::FakeRandom random_;
  AgentBasics basics_;
  Executors exec_;
  std::unique_ptr<commandRunner> runner_;
  // Standing after runner_, the link would by default be destroyed first; the destructor resets
  // runner_ explicitly to reverse that.
  RecordingLink link_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::thread task_;
};

// The record's time matters beyond display: attach() compares it with the clock to decide whether
// the result is sent again. The output contains the id, so a resent result can be matched to its
// record.
cmdRecord DoneRecord(std::string id, base::Time at) {
  cmdRecord r;
  r.ID = std::move(id);
  r.Type = "RUN_SCRIPT";
  r.State = cmdState::done;
  r.Status = COMMAND_STATUS_SUCCEEDED;
  r.Output = "sortie de " + r.ID;
  r.At = at;
  return r;
}

TEST(CommandRunnerTest, RunsACommandWithAnAcknowledgementThenItsResult) {
  Rig rig;
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("c1"));

  ASSERT_TRUE(Eventually([&] { return rig.link_.results().size() == 2; }));
  std::vector<agentv1::CommandResult> got = rig.link_.results();
  EXPECT_EQ(got[0].command_id(), "c1");
  EXPECT_EQ(got[0].status(), COMMAND_STATUS_ACKNOWLEDGED);
  EXPECT_EQ(got[0].exit_code(), 0);
  EXPECT_EQ(got[0].output(), "");
  EXPECT_EQ(got[1].status(), COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(got[1].exit_code(), 0);
  EXPECT_EQ(got[1].output(), "ok c1");

  // The journal is read without polling: the finished record has to be on disk before the final
  // result goes out, so having seen that result is enough.
  std::vector<cmdRecord> journal = rig.journalFile();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].State, cmdState::done);
  EXPECT_EQ(journal[0].Status, COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(journal[0].Output, "ok c1");

  // The closing line follows the result.
  ASSERT_TRUE(Eventually([&] {
    return rig.log().find(R"("level":"INFO","msg":"commande terminée","type":"RUN_SCRIPT",)"
                          R"("id":"c1","statut":"COMMAND_STATUS_SUCCEEDED","code":0})") !=
           std::string::npos;
  })) << rig.log();
  EXPECT_NE(rig.log().find(R"("level":"INFO","msg":"commande à distance","type":"RUN_SCRIPT",)"
                           R"("id":"c1","par":"Marie Technicienne"})"),
            std::string::npos)
      << rig.log();
}

TEST(CommandRunnerTest, RepeatedIdRunsOnceAndAFinishedIdGetsItsStoredResultAgain) {
  Rig rig;
  ASSERT_TRUE(rig.startBusyWith("c1"));
  rig.runner_->onCommand(Command("c1"));  // running
  rig.runner_->onCommand(Command("c2"));
  rig.runner_->onCommand(Command("c2"));  // queued
  rig.exec_.gate.Close();

  // Commands run in arrival order, so once c2 has its acknowledgement and its result, c1 is
  // finished as well and the checks below need no wait.
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("c2").size() == 2; }));
  EXPECT_EQ(rig.exec_.startedIds(), (std::vector<std::string>{"c1", "c2"}));
  ASSERT_EQ(rig.link_.resultsFor("c1").size(), 2u);
  // Index 0 is the acknowledgement and index 1 the final result, which is the one that must come
  // back later.
  agentv1::CommandResult first = rig.link_.resultsFor("c1")[1];

  rig.runner_->onCommand(Command("c1"));  // done: its result again, without running it
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("c1").size() == 3; }));
  // Comparing the serialized bytes covers all fields at once, so a resent result that differs in
  // its output, code or error would be noticed.
  EXPECT_EQ(rig.link_.resultsFor("c1")[2].SerializeAsString(), first.SerializeAsString());
  EXPECT_EQ(rig.exec_.startedIds(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(rig.journalFile().size(), 2u);
}

TEST(CommandRunnerTest, IdsMustHoldOneToSixtyFourBytes) {
  struct Case {
    std::string id;
    bool recorded;
  };
  // The cases sit on the limits: 0 and 65 bytes are dropped with neither a record nor an answer,
  // while 64 bytes is still accepted.
  const Case cases[] = {{"", false}, {std::string(64, 'a'), true}, {std::string(65, 'b'), false}};
  for (const Case& c : cases) {
    Rig rig;
    rig.runner_->attach(rig.ctx_, rig.link_);
    agentv1::AgentCommand command = Command(c.id);
    // The runner is not started here. An expired command is recorded and answered inside
    // onCommand(), so the counts can be checked right after the call.
    SetTime(command.mutable_expires_at(), kStart.Add(-1s));  // answered at once when recorded
    rig.runner_->onCommand(command);
    EXPECT_EQ(rig.journalFile().size(), c.recorded ? 1u : 0u) << c.id.size();
    EXPECT_EQ(rig.link_.results().size(), c.recorded ? 1u : 0u) << c.id.size();
  }
}

TEST(CommandRunnerTest, WithOneRunningAndThirtyTwoWaitingTheNextIsRefusedAndRecordedDone) {
  Rig rig;
  ASSERT_TRUE(rig.startBusyWith("running"));
  // Together with the held command, w0 to w31 fill the queue exactly, so the next arrival is the
  // first one over the limit.
  for (int i = 0; i < 32; ++i) rig.runner_->onCommand(Command("w" + std::to_string(i)));
  // A waiting command gets no acknowledgement until its turn comes, so the last one accepted has
  // no result yet.
  EXPECT_TRUE(rig.link_.resultsFor("w31").empty());

  rig.runner_->onCommand(Command("extra"));

  // The runner's thread is still held by the first command, so this refusal can only have been
  // sent from within onCommand().
  std::vector<agentv1::CommandResult> got = rig.link_.resultsFor("extra");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status(), COMMAND_STATUS_REJECTED);
  EXPECT_EQ(got[0].exit_code(), -1);
  EXPECT_EQ(got[0].error(), "Trop de commandes en attente sur ce poste.");
  std::vector<cmdRecord> journal = rig.journalFile();
  // The sum is 1 running, 32 waiting and 1 refused. That is under the journal's limit of 40, so no
  // record has been trimmed.
  ASSERT_EQ(journal.size(), 34u);
  EXPECT_EQ(journal.back().ID, "extra");
  EXPECT_EQ(journal.back().State, cmdState::done);
  EXPECT_EQ(journal.back().Status, COMMAND_STATUS_REJECTED);
}

TEST(CommandRunnerTest, ExpiredOnArrivalIsRefusedWithoutAcknowledgement) {
  Rig rig;
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  agentv1::AgentCommand late = Command("late");
  SetTime(late.mutable_expires_at(), kStart.Add(-1s));
  rig.runner_->onCommand(late);
  rig.runner_->onCommand(Command("next"));

  // The second command serves as a marker: once it is finished, the runner has gone past the
  // expired one, and a count of one result for that is final.
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("next").size() == 2; }));
  std::vector<agentv1::CommandResult> got = rig.link_.resultsFor("late");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status(), COMMAND_STATUS_REJECTED);
  EXPECT_EQ(got[0].exit_code(), -1);
  EXPECT_EQ(got[0].error(), "Commande expirée avant son exécution.");
  EXPECT_EQ(rig.exec_.startedIds(), std::vector<std::string>{"next"});
}

TEST(CommandRunnerTest, ExpiredWhileWaitingIsRefusedWhenItsTurnComes) {
  Rig rig;
  ASSERT_TRUE(rig.startBusyWith("long"));
  agentv1::AgentCommand waiting = Command("waiting");
  // The expiry is one minute ahead, so the command is accepted and queued on arrival instead of
  // being refused at once.
  SetTime(waiting.mutable_expires_at(), kStart.Add(1min));
  rig.runner_->onCommand(waiting);
  EXPECT_TRUE(rig.link_.resultsFor("waiting").empty());

  // The clock must move before the gate opens. In the other order the waiting command could start
  // while it was still valid.
  rig.clock_.Advance(2min);
  rig.exec_.gate.Close();

  ASSERT_TRUE(Eventually([&] { return !rig.link_.resultsFor("waiting").empty(); }));
  std::vector<agentv1::CommandResult> got = rig.link_.resultsFor("waiting");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status(), COMMAND_STATUS_REJECTED);
  EXPECT_EQ(got[0].error(), "Commande expirée avant son exécution.");
  EXPECT_EQ(rig.exec_.startedIds(), std::vector<std::string>{"long"});
  // The closing log line is written after the result is sent, so it may appear slightly later and
  // has to be polled for.
  EXPECT_TRUE(Eventually([&] {
    return rig.log().find(R"("id":"waiting","statut":"COMMAND_STATUS_REJECTED","code":-1)") !=
           std::string::npos;
  }));
}

TEST(CommandRunnerTest, AfterARestartTheInterruptedCommandIsReportedAndQueuedOnesAreForgotten) {
  Rig rig;
  cmdRecord queued;
  queued.ID = "queued";
  queued.Type = "RUN_SCRIPT";
  queued.State = cmdState::queued;
  queued.At = kStart.Add(-5min);
  cmdRecord running = queued;
  running.ID = "running";
  running.State = cmdState::running;
  cmdRecord done = DoneRecord("done", kStart.Add(-10min));
  rig.writeJournal({queued, running, done});
  // Moving the clock makes the time of loading differ from every time in the file, so a record
  // stamped at loading can be recognised.
  rig.clock_.Advance(1min);

  rig.runner_->attach(rig.ctx_, rig.link_);

  std::vector<agentv1::CommandResult> got = rig.link_.results();
  // Attaching loads the journal and sends at once, without the runner's thread. The queued command
  // gives no result at all, because it had never begun and its record is dropped.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command_id(), "running");
  EXPECT_EQ(got[0].status(), COMMAND_STATUS_FAILED);
  EXPECT_EQ(got[0].exit_code(), -1);
  EXPECT_EQ(got[0].error(),
            "Exécution interrompue : le poste a redémarré ou l'agent s'est arrêté.");
  EXPECT_EQ(got[1].command_id(), "done");
  EXPECT_EQ(got[1].output(), "sortie de done");

  std::vector<cmdRecord> journal = rig.journalFile();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].ID, "running");
  // The interrupted record takes the time of loading, kStart plus 1 minute, in place of its old
  // time of 5 minutes before kStart. The three hours during which it is sent again thus count from
  // the restart.
  EXPECT_EQ(journal[0].At, kStart.Add(1min));
  EXPECT_EQ(journal[1], done);
}

TEST(CommandRunnerTest, ANewConnectionGetsTheResultsOfTheLastThreeHoursInJournalOrder) {
  Rig rig;
  // The clock stands at kStart, so the ages are 180 minutes, 179 minutes and 1 second. A record
  // exactly three hours old is already left out.
  rig.writeJournal({DoneRecord("old", kStart.Add(-3h)), DoneRecord("recent", kStart.Add(-179min)),
                    DoneRecord("fresh", kStart.Add(-1s))});

  rig.runner_->attach(rig.ctx_, rig.link_);

  std::vector<agentv1::CommandResult> got = rig.link_.results();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command_id(), "recent");
  EXPECT_EQ(got[1].command_id(), "fresh");

  // Sending again does not remove anything: the next connection gets them too.
  RecordingLink next;
  // Attaching another link replaces the bound one without a detach in between.
  rig.runner_->attach(rig.ctx_, next);
  EXPECT_EQ(next.results().size(), 2u);
  // The old record is still in the journal: age keeps a result from being sent again but does not
  // remove its record.
  EXPECT_EQ(rig.journalFile().size(), 3u);
}

TEST(CommandRunnerTest, ResendingStopsAtTheFirstSendErrorWithoutLogging) {
  Rig rig;
  rig.writeJournal({DoneRecord("a", kStart), DoneRecord("b", kStart), DoneRecord("c", kStart)});
  rig.link_.failFrom(1);

  rig.runner_->attach(rig.ctx_, rig.link_);

  // Attempt 0 carries "a" and is recorded, attempt 1 carries "b" and fails, and "c" is never
  // tried. Going on after the error would give 3 attempts.
  EXPECT_EQ(rig.link_.attempts_.load(), 2);
  ASSERT_EQ(rig.link_.results().size(), 1u);
  EXPECT_EQ(rig.link_.results()[0].command_id(), "a");
  EXPECT_EQ(rig.log().find("envoi du résultat"), std::string::npos);
}

TEST(CommandRunnerTest, ResultsWithoutAConnectionWaitForTheNextOneAndSendErrorsAreLogged) {
  Rig rig;
  rig.start();
  rig.runner_->onCommand(Command("offline"));
  // With no link bound there is no result to wait for, so the journal file is what shows that the
  // command has finished.
  ASSERT_TRUE(Eventually([&] {
    std::vector<cmdRecord> j = rig.journalFile();
    return j.size() == 1 && j[0].State == cmdState::done;
  }));
  EXPECT_TRUE(rig.link_.results().empty());

  rig.runner_->attach(rig.ctx_, rig.link_);
  ASSERT_EQ(rig.link_.resultsFor("offline").size(), 1u);
  EXPECT_EQ(rig.link_.resultsFor("offline")[0].status(), COMMAND_STATUS_SUCCEEDED);

  rig.link_.failFrom(0);
  rig.runner_->onCommand(Command("lost"));
  ASSERT_TRUE(Eventually([&] {
    return rig.log().find(R"("level":"WARN","msg":"commandes : envoi du résultat",)"
                          R"("err":"connexion fermée"})") != std::string::npos;
  }));
}

TEST(CommandRunnerTest, DetachOnlyUnbindsTheBoundConnection) {
  Rig rig;
  RecordingLink other;
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.runner_->detach(other);  // not the bound one: nothing changes
  rig.start();
  rig.runner_->onCommand(Command("c1"));
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("c1").size() == 2; }));

  rig.runner_->detach(rig.link_);
  rig.runner_->onCommand(Command("c2"));
  ASSERT_TRUE(Eventually([&] {
    // Records stand in arrival order, so index 1 is c2. It runs to its end although no connection
    // is bound.
    return rig.journalFile().size() == 2 && rig.journalFile()[1].State == cmdState::done;
  }));
  EXPECT_TRUE(rig.link_.resultsFor("c2").empty());
  EXPECT_TRUE(other.results().empty());
}

TEST(CommandRunnerTest, DetachWaitsForASendStillUsingTheConnection) {
  Rig rig;
  rig.link_.blockSends_ = true;
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("c1"));
  // One attempt means that the runner's thread is now inside send() and waiting on unblock_, which
  // is the moment at which detach() must not return.
  ASSERT_TRUE(Eventually([&] { return rig.link_.attempts_.load() == 1; }));

  std::atomic<bool> detached{false};
  // detach() is expected to block, so it needs a thread of its own; called here, it would keep the
  // test from ever reaching the line that releases the send.
  std::thread detacher([&] {
    rig.runner_->detach(rig.link_);
    detached = true;
  });
  // The pause gives a detach() that does not wait the time to return and be caught. A slow machine
  // cannot make the check fail wrongly, since the send stays held until unblock_ is closed.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(detached.load());
  rig.link_.unblock_.Close();
  detacher.join();
  EXPECT_TRUE(detached.load());
}

TEST(CommandRunnerTest, MoreThanFortyCommandsKeepFortyRecordsAndEveryUnfinishedOneRuns) {
  Rig rig;
  ASSERT_TRUE(rig.startBusyWith("running"));
  rig.runner_->onCommand(Command("waiting"));
  // Forty commands that are done at once (expired): newer than the two unfinished ones.
  for (int i = 0; i < 40; ++i) {
    agentv1::AgentCommand c = Command("expired-" + std::to_string(i));
    SetTime(c.mutable_expires_at(), kStart.Add(-1s));
    rig.runner_->onCommand(c);
  }
  std::vector<cmdRecord> journal = rig.journalFile();
  // In all 42 commands have arrived and 40 records may stay. The oldest finished ones go,
  // expired-0 and expired-1, while the two unfinished ones are kept although they are older, so
  // expired-2 comes third.
  ASSERT_EQ(journal.size(), kJournalLimit);
  EXPECT_EQ(journal[0].ID, "running");
  EXPECT_EQ(journal[1].ID, "waiting");
  EXPECT_EQ(journal[2].ID, "expired-2");

  rig.exec_.gate.Close();
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("waiting").size() == 2; }));
  EXPECT_EQ(rig.link_.resultsFor("running").back().status(), COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(rig.link_.resultsFor("waiting").back().status(), COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(rig.journalFile().size(), kJournalLimit);
}

TEST(CommandRunnerTest, RefusedParametersAreRejectedWithoutAcknowledgement) {
  struct Case {
    std::string type, params, error;
  };
  const Case cases[] = {
      {"FORMAT_DISK", "{}", "Paramètres refusés par le poste : commande inconnue"},
      {"RUN_SCRIPT", R"({"shell":"cmd","script":"dir","extra":1})",
       "Paramètres refusés par le poste : paramètres illisibles : "},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.runner_->attach(rig.ctx_, rig.link_);
    rig.start();
    rig.runner_->onCommand(Command("c1", c.type, c.params));
    ASSERT_TRUE(Eventually([&] { return !rig.link_.results().empty(); })) << c.type;
    // Once the runner's thread has been joined it can send nothing more, so the single result
    // counted below is final and no acknowledgement is on its way.
    rig.stop();
    std::vector<agentv1::CommandResult> got = rig.link_.results();
    ASSERT_EQ(got.size(), 1u) << c.type;
    EXPECT_EQ(got[0].status(), COMMAND_STATUS_REJECTED);
    EXPECT_EQ(got[0].exit_code(), -1);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix. The parser's own detail after it is left open.
    EXPECT_EQ(got[0].error().rfind(c.error, 0), 0u) << got[0].error();
    EXPECT_TRUE(rig.exec_.startedIds().empty());
  }
  // The exact text of an unknown type.
  Rig rig;
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("c1", "FORMAT_DISK", "{}"));
  ASSERT_TRUE(Eventually([&] { return !rig.link_.results().empty(); }));
  EXPECT_EQ(rig.link_.results()[0].error(), "Paramètres refusés par le poste : commande inconnue");
}

TEST(CommandRunnerTest, WakeOnLanAndMissingExecutors) {
  struct Case {
    const char* name;
    std::string type;
    std::string params;
    bool hasExecutor;
    // What the wake executor hands back. The value has no effect in the cases where no executor is
    // installed.
    base::Result<std::string> report;
    agentv1::CommandStatus status;
    int exitCode;
    std::string output, error;
  };
  const std::string macs = R"({"macs":["00:11:22:33:44:55"]})";
  const std::string script = R"({"shell":"cmd","script":"dir"})";
  const Case cases[] = {
      {"report", "WAKE_ON_LAN", macs, true, std::string("Paquet de réveil envoyé."),
       COMMAND_STATUS_SUCCEEDED, 0, "Paquet de réveil envoyé.", ""},
      {"error", "WAKE_ON_LAN", macs, true, base::Fail(base::New("réseau indisponible")),
       COMMAND_STATUS_FAILED, -1, "", "réseau indisponible"},
      {"no wake executor", "WAKE_ON_LAN", macs, false, std::string(), COMMAND_STATUS_REJECTED, -1,
       "", "Commande inconnue de cet agent."},
      {"no platform executor", "RUN_SCRIPT", script, false, std::string(), COMMAND_STATUS_REJECTED,
       -1, "", "Commande inconnue de cet agent."},
  };
  for (const Case& c : cases) {
    Rig rig;
    std::vector<std::string> asked;
    commandExecutors e;
    if (c.hasExecutor) {
      e.wake = [&](const std::vector<std::string>& m) {
        asked = m;
        return c.report;
      };
    }
    // This replaces the whole table that the rig had installed, so a case without a wake executor
    // has no platform executor either. It is done before the thread starts and can look one up.
    rig.runner_->setExecutors(e);
    rig.runner_->attach(rig.ctx_, rig.link_);
    rig.start();
    rig.runner_->onCommand(Command("c1", c.type, c.params));
    // A missing executor is found only when the command is carried out, so an acknowledgement
    // comes first. Refused parameters, by contrast, give a single result.
    ASSERT_TRUE(Eventually([&] { return rig.link_.results().size() == 2; })) << c.name;
    rig.stop();
    agentv1::CommandResult got = rig.link_.results()[1];
    EXPECT_EQ(rig.link_.results()[0].status(), COMMAND_STATUS_ACKNOWLEDGED) << c.name;
    EXPECT_EQ(got.status(), c.status) << c.name;
    EXPECT_EQ(got.exit_code(), c.exitCode) << c.name;
    EXPECT_EQ(got.output(), c.output) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    if (c.hasExecutor) {
      EXPECT_EQ(asked, std::vector<std::string>{"00:11:22:33:44:55"});
    }
  }
}

TEST(CommandRunnerTest, ThePlatformDispatchReachesTheRunnersOwnExecutors) {
  Rig rig;
  commandExecutors e;
  e.platform = [](const commandExecutors& table, const base::Context& ctx,
                  const agentv1::AgentCommand&, const protocol::CommandParams&) {
    // The platform executor receives the table as an argument and reaches the scan through it. A
    // table without the scan function would give the rejection and leave the output empty.
    return table.scanUpdates ? succeeded(table.scanUpdates(ctx).pending(0).title())
                             : rejected("pas de scan");
  };
  e.scanUpdates = [](const base::Context&) {
    agentv1::WindowsUpdates wu;
    wu.add_pending()->set_title("KB5030219");
    return wu;
  };
  rig.runner_->setExecutors(e);
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("c1"));
  ASSERT_TRUE(Eventually([&] { return rig.link_.results().size() == 2; }));
  EXPECT_EQ(rig.link_.results()[1].output(), "KB5030219");
}

TEST(CommandRunnerTest, UnreadableJournalStartsEmptyAndIsNotWritten) {
  // The three contents fail at different depths: text that is not JSON, an object where a list is
  // expected, and a list whose record has an unknown state.
  for (const char* content : {"pas du json", "{}", "[{\"id\":\"c1\",\"state\":\"perdu\"}]"}) {
    Rig rig;
    rig.writeState(kJournalFile, content);
    rig.writeState(kWindowsUpdatesFile, "illisible");
    EXPECT_FALSE(rig.runner_->windowsUpdates().has_value());  // runs the lazy load
    // Loading starts from an empty journal but leaves the unreadable file as it was. It is
    // replaced only when the first command is recorded, as the end of the loop shows.
    EXPECT_EQ(config::ReadFile(rig.journalPath()).value_or(""), content);

    rig.runner_->attach(rig.ctx_, rig.link_);
    EXPECT_TRUE(rig.link_.results().empty());
    rig.runner_->onCommand(Command("c1"));
    ASSERT_EQ(rig.journalFile().size(), 1u) << content;
  }
}

TEST(CommandRunnerTest, UnwritableJournalIsLoggedAndTheRunnerCarriesOn) {
  Rig rig;
  // A folder with something in it stands where the journal file belongs, so writing the file fails
  // on each platform without any change of permissions.
  std::filesystem::create_directories(rig.journalPath() / "occupé");
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("c1"));

  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("c1").size() == 2; }));
  EXPECT_EQ(rig.link_.resultsFor("c1")[1].status(), COMMAND_STATUS_SUCCEEDED);
  EXPECT_NE(rig.log().find(R"("level":"WARN","msg":"commandes : journal","err":)"),
            std::string::npos)
      << rig.log();
  // The journal in memory still knows the command.
  rig.runner_->onCommand(Command("c1"));
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("c1").size() == 3; }));
}

TEST(CommandRunnerTest, CommandsRunOneAtATimeInArrivalOrder) {
  Rig rig;
  rig.exec_.block = true;
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back("c" + std::to_string(i));
    rig.runner_->onCommand(Command(ids.back()));
  }
  rig.exec_.gate.Close();
  ASSERT_TRUE(Eventually([&] { return rig.link_.resultsFor("c7").size() == 2; }));
  EXPECT_EQ(rig.exec_.startedIds(), ids);
  EXPECT_EQ(rig.exec_.maxRunning, 1);
  // Each command's final result comes before the next command's acknowledgement.
  std::vector<agentv1::CommandResult> got = rig.link_.results();
  ASSERT_EQ(got.size(), 16u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Two results per command in strict order: results 4 and 5, for example, belong to ids[2], the
    // even one being the acknowledgement and the odd one the final result.
    EXPECT_EQ(got[i].command_id(), ids[i / 2]);
    EXPECT_EQ(got[i].status(), i % 2 ? COMMAND_STATUS_SUCCEEDED : COMMAND_STATUS_ACKNOWLEDGED);
  }
}

TEST(CommandRunnerTest, TheAfterActionRunsOnceTheFinalResultIsSent) {
  Rig rig;
  std::atomic<bool> ran{false};
  size_t sentBefore = 0;
  rig.exec_.outcomeFor = [&](const agentv1::AgentCommand&) {
    cmdOutcome o = succeeded("installé");
    o.after = [&](const base::Context& ctx) {
      sentBefore = rig.link_.resultsFor("c1").size();
      EXPECT_FALSE(ctx.Err());
      ran = true;
    };
    return o;
  };
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("c1"));
  // sentBefore is an ordinary variable written before the atomic flag is set, so it may be read
  // once the flag has been seen as true.
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(sentBefore, 2u);
}

TEST(CommandRunnerTest, OutputIsCutToTheLimitAndTheExecutorsCutIsKept) {
  struct Case {
    std::string output;
    bool executorCut;
    size_t wantSize;
    bool wantTruncated;
  };
  // The first output has 307200 bytes and is cut to 262144, which is 256 KiB. In the second case 5
  // bytes are far below the limit, so the mark can only come from the executor and must be kept.
  const Case cases[] = {
      {std::string(300 * 1024, 'x'), false, 262144, true},
      {"court", true, 5, true},
      {"court", false, 5, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.exec_.outcomeFor = [&](const agentv1::AgentCommand&) {
      cmdOutcome o = succeeded(c.output);
      o.truncated = c.executorCut;
      return o;
    };
    rig.runner_->attach(rig.ctx_, rig.link_);
    rig.start();
    rig.runner_->onCommand(Command("c1"));
    ASSERT_TRUE(Eventually([&] { return rig.link_.results().size() == 2; }));
    agentv1::CommandResult got = rig.link_.results()[1];
    EXPECT_EQ(got.output().size(), c.wantSize);
    EXPECT_EQ(got.output_truncated(), c.wantTruncated);
    EXPECT_EQ(rig.journalFile()[0].Truncated, c.wantTruncated);
  }
}

TEST(CommandRunnerTest, FirstScanDelay) {
  struct Case {
    const char* name;
    std::optional<base::Duration> checkedAgo;  // nullopt: no checked_at
    bool cached;
    base::Duration want;
  };
  const Case cases[] = {
      {"no scan", std::nullopt, false, 15min},
      {"no checked_at", std::nullopt, true, 15min},
      {"an hour ago", 1h, true, 23h},
      {"23 h 40 min ago", 23h + 40min, true, 20min},
      {"23 h 45 min ago", 23h + 45min, true, 15min},
      {"two days ago", 48h, true, 15min},
      {"in the future", -1h, true, 25h},
  };
  for (const Case& c : cases) {
    std::optional<agentv1::WindowsUpdates> wu;
    if (c.cached) {
      wu.emplace();
      if (c.checkedAgo) SetTime(wu->mutable_checked_at(), kStart.Add(-*c.checkedAgo));
    }
    // The delay is 24 hours less the scan's age, but at least 15 minutes. An age of 23 h 40 min
    // leaves 20 minutes; 48 hours would give a negative delay and is raised to 15 minutes. A scan
    // stamped one hour ahead gives 25 hours, so there is no upper bound.
    EXPECT_EQ(firstScanDelay(wu, kStart), c.want) << c.name;
  }
}

TEST(CommandRunnerTest, DailyScansComeFifteenMinutesAfterStartThenEveryDay) {
  Rig rig;
  rig.start();
  // The runner's thread sets its timer on its own time. Advancing the clock before that would make
  // the 15 minutes count from the later moment, and the scan would not come when expected.
  ASSERT_TRUE(rig.clock_.WaitForTimers(1));
  rig.clock_.Advance(15min - 1s);
  // A timer still pending one second early shows that it has not fired, which an empty list of
  // scans alone would not prove, since the thread might just be slow.
  EXPECT_EQ(rig.clock_.PendingTimers(), 1u);
  rig.clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return rig.exec_.scansRun().size() == 2; }));
  EXPECT_EQ(rig.exec_.scansRun(), (std::vector<std::string>{"wu", "sw"}));
  // The timer is set again once the scans are done, so the checks below can read the stored
  // results without polling and the next advance has a timer to act on.
  ASSERT_TRUE(rig.clock_.WaitForTimers(1));

  // The scans were stored: caches, files, log lines.
  ASSERT_TRUE(rig.runner_->windowsUpdates());
  EXPECT_EQ(rig.runner_->windowsUpdates()->pending(0).title(), "Mise à jour cumulative");
  ASSERT_TRUE(rig.runner_->softwareUpdates());
  EXPECT_EQ(config::ReadFile(rig.stateDir() / kSoftwareUpdatesFile).value_or(""),
            R"({"available":[{"packageId":"Editeur.Outil"}]})");
  EXPECT_NE(rig.log().find(R"("msg":"recherche Windows Update","disponibles":1,"erreur":""})"),
            std::string::npos);
  EXPECT_NE(rig.log().find(R"("msg":"recherche des logiciels à mettre à jour","disponibles":1,)"),
            std::string::npos);

  rig.clock_.Advance(24h - 1s);
  EXPECT_EQ(rig.clock_.PendingTimers(), 1u);
  rig.clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return rig.exec_.scansRun().size() == 4; }));
}

TEST(CommandRunnerTest, AStoredScanPutsTheFirstScanADayAfterIt) {
  Rig rig;
  // The stored scan is one hour older than kStart, so the first one is due 24 h - 1 h = 23 h after
  // the start. The file must be there before the runner loads it.
  rig.writeState(kWindowsUpdatesFile, R"({"checkedAt":"2025-12-31T23:00:00Z"})");
  rig.start();
  ASSERT_TRUE(rig.clock_.WaitForTimers(1));
  rig.clock_.Advance(23h - 1s);
  EXPECT_EQ(rig.clock_.PendingTimers(), 1u);
  EXPECT_TRUE(rig.exec_.scansRun().empty());
  rig.clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return rig.exec_.scansRun().size() == 2; }));
}

TEST(CommandRunnerTest, ScanRequestsRunAfterTheCurrentWorkAndAWindowsScanResetsTheDay) {
  Rig rig;
  rig.exec_.block = true;
  rig.start();
  ASSERT_TRUE(rig.clock_.WaitForTimers(1));
  rig.runner_->onCommand(Command("busy"));
  ASSERT_TRUE(Eventually([&] { return rig.exec_.startedIds().size() == 1; }));
  rig.runner_->requestScan();
  rig.runner_->requestScan();  // merged with the pending one
  rig.runner_->requestSoftwareScan();
  EXPECT_TRUE(rig.exec_.scansRun().empty());
  rig.exec_.gate.Close();
  // Two Windows Update requests and one software request give two scans, not three. They wait for
  // the held command because scans and commands share the runner's thread.
  ASSERT_TRUE(Eventually([&] { return rig.exec_.scansRun().size() == 2; }));
  EXPECT_EQ(rig.exec_.scansRun(), (std::vector<std::string>{"wu", "sw"}));

  // The Windows Update scan moved the daily scans to 24 hours after it.
  rig.clock_.Advance(15min);
  EXPECT_EQ(rig.clock_.PendingTimers(), 1u);
  EXPECT_EQ(rig.exec_.scansRun().size(), 2u);
  rig.clock_.Advance(24h - 15min);
  ASSERT_TRUE(Eventually([&] { return rig.exec_.scansRun().size() == 4; }));
}

TEST(CommandRunnerTest, ScanCachesAreReadFromTheirFilesAndStoredScansRefreshTheInventory) {
  Rig rig;
  rig.writeState(kWindowsUpdatesFile,
                 R"({"checkedAt":"2025-12-31T23:00:00Z","pending":[{"title":"KB5030219",)"
                 R"("kb":"KB5030219","sizeBytes":"1024","rebootRequired":true}]})");
  rig.writeState(kSoftwareUpdatesFile, R"({"available":[{"name":"Outil"}],"inconnu":1})");
  std::optional<agentv1::WindowsUpdates> wu = rig.runner_->windowsUpdates();
  ASSERT_TRUE(wu);
  // The JSON form of protobuf writes 64-bit integers as strings, so "1024" in the file has to be
  // read back as a number.
  EXPECT_EQ(wu->pending(0).size_bytes(), 1024u);
  EXPECT_TRUE(wu->pending(0).reboot_required());
  EXPECT_FALSE(rig.runner_->softwareUpdates());  // unknown fields are refused

  rig.runner_->refreshInventory();  // nothing bound: nothing sent
  rig.runner_->attach(rig.ctx_, rig.link_);
  agentv1::SoftwareUpdates sw;
  sw.set_error("winget est absent de ce poste");
  rig.runner_->storeSoftwareUpdates(sw);
  // Storing a scan starts the inventory send in the background, hence the polling. A count of
  // exactly 1 also shows that the earlier refresh, made with no link bound, was not kept for
  // later.
  ASSERT_TRUE(Eventually([&] { return rig.link_.inventories_.load() == 1; }));
  EXPECT_EQ(rig.link_.forcedInventories_.load(), 0);
  EXPECT_EQ(rig.runner_->softwareUpdates()->error(), "winget est absent de ce poste");
  EXPECT_EQ(config::ReadFile(rig.stateDir() / kSoftwareUpdatesFile).value_or(""),
            R"({"error":"winget est absent de ce poste"})");
  rig.runner_->detach(rig.link_);
}

// The folder's mode is 0700. On Windows the folder's inherited security decides who enters it:
// the case ends there, skipped with the reason.
void expectOnlyTheOwnerCanEnter(const std::filesystem::path& dir) {
#ifdef _WIN32
  (void)dir;
  // The skip returns from this helper only, but marks the calling test as skipped, so the caller
  // must place this check last.
  GTEST_SKIP() << "Unix file modes have no Windows counterpart (the folder inherits its security)";
#else
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask leaves out the file type bits and keeps the permissions of owner, group and others,
  // so extra access for anyone else would show.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST(CommandRunnerTest, ScriptDirIsMadePrivateInTheStateDirectory) {
  Rig rig;
  base::Result<std::filesystem::path> dir = rig.runner_->scriptDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, rig.stateDir() / "commandes");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_TRUE(rig.runner_->scriptDir());  // already there

  Rig blocked;
  // A plain file occupies the folder's name, so the folder cannot be made. The runner must return
  // an error then.
  ASSERT_FALSE(config::WriteFileAtomic(blocked.stateDir() / "commandes", "un fichier"));
  EXPECT_FALSE(blocked.runner_->scriptDir());

  expectOnlyTheOwnerCanEnter(*dir);
}

TEST(CommandRunnerTest, AnExecutorCanSendProgressThatIsNeverRecorded) {
  Rig rig;
  rig.exec_.outcomeFor = [&](const agentv1::AgentCommand& c) {
    agentv1::CommandResult progress;
    progress.set_command_id(c.command_id());
    progress.set_status(COMMAND_STATUS_ACKNOWLEDGED);
    progress.set_output("Avis affiché");
    // This call comes from inside the executor, on the runner's thread, so the progress goes out
    // between the acknowledgement and the final result and lands at index 1.
    rig.runner_->sendResult(progress);
    return succeeded("redémarré");
  };
  rig.runner_->attach(rig.ctx_, rig.link_);
  rig.start();
  rig.runner_->onCommand(Command("reboot"));
  ASSERT_TRUE(Eventually([&] { return rig.link_.results().size() == 3; }));
  EXPECT_EQ(rig.link_.results()[1].output(), "Avis affiché");
  rig.stop();

  RecordingLink next;
  rig.runner_->attach(rig.ctx_, next);
  // A new connection gets only what the journal holds. Of the three results sent on the first
  // link, just the final one comes again; neither the acknowledgement nor the progress was
  // recorded.
  ASSERT_EQ(next.results().size(), 1u);
  EXPECT_EQ(next.results()[0].output(), "redémarré");
}

}  // namespace
}  // namespace vls::core
