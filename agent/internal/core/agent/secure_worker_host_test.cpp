/*
 * Drives startSecureWorker from end to end on a fake platform in which a thread plays the worker
 * program. Starting a fake process launches that thread, which finds the pipe in the command line,
 * connects and serves the real protocol over a scripted backend. The tests then look at what the
 * fakes recorded: tokens, pipe, job, process and exit codes. Time is a fake clock, so the
 * connection limit passes only when a test advances it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/secure/secure_backend_for_tests.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "agent/internal/session/secure/secure_rpc.hpp"
#include "base/clock.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWorkerPid = 4000;

// The worker program on the fake platform: each started process opens the pipe of its command
// line and serves it with a scripted backend (or a factory that fails, or does not connect),
// then exits with 0.
struct workerHarness {
  workerHarness() {
    platform::FakeToken system;
    system.user = "S-1-5-18";
    system.session_id = 0;
    system.environment = {"USERNAME=SYSTEM", "windir=C:\\Windows"};
    // Key 0 is the entry that ProcessToken(0) reads, so this is the service's own token. Cases
    // that need a bad service alter this entry.
    fakes_.tokens->processes[0] = {system, testing::kServiceProgram, {}};
    // The pipe's client and the next started process share one id, because the start hands the
    // process id to Accept.
    fakes_.pipes->client_pid = kWorkerPid;
    fakes_.processes->next_pid = kWorkerPid;
    fakes_.processes->on_start = [this](const platform::FakeProcesses::Started& started) {
      if (!connects_) return;
      // `started` is captured by value, since the thread goes on after this callback has returned.
      workers_.emplace_back([this, started] { serve(started); });
    };
    host_.system = fakes_.system();
    host_.clock = &clock_;
    host_.machine = true;
    params_.TechnicianName = "Paul Martin";
    params_.DeviceName = "PC-COMPTA";
    // Control and the capability are both set, which is what makes the permission sent to the
    // worker true.
    params_.Control = true;
    params_.Caps = {"CONTROL_INPUT"};
  }
  ~workerHarness() {
    // The threads use the fakes, the backend and the mutex of this object, so they must end before
    // its members go. A std::thread destroyed while still joinable would also end the test
    // program.
    for (std::thread& worker : workers_) worker.join();
  }

  void serve(const platform::FakeProcesses::Started& started) {
    // The thread knows the pipe only through the command line, so a wrong quoting or argument
    // order shows up as a worker that never connects. Index 3 is the value after --pipe.
    base::Result<std::vector<std::string>> args = platform::SplitCommandLine(started.command_line);
    if (!args || args->size() < 4) return;
    auto end = fakes_.pipes->Open((*args)[3]);
    if (!end) return;
    session::pipeSecureConn conn(std::move(*end));
    (void)session::runSecureRPC(conn,
                                [this](const session::SecureConfig& cfg)
                                    -> base::Result<std::unique_ptr<session::secureBackend>> {
                                  {
                                    // The factory runs on the worker's thread while the test body
                                    // reads configs_ on its own.
                                    std::lock_guard lock(mu_);
                                    configs_.push_back(cfg);
                                  }
                                  // The detail given here stays on the worker's side: the
                                  // handshake case expects only "secure worker unavailable" from
                                  // the service.
                                  if (backendFails_)
                                    return base::Fail(base::New("OpenDesktop: accès refusé"));
                                  // The protocol server owns the wrapper and may destroy it;
                                  // backend_ itself stays with the harness.
                                  return std::unique_ptr<session::secureBackend>(
                                      std::make_unique<session::forwardingSecureBackend>(backend_));
                                });
    // Reached once the protocol loop returns, for instance when the service closes its end. This
    // is the exit code 0 that tells a worker that ended by itself from one that was terminated.
    started.process->Exit(0);
  }

  base::Result<std::unique_ptr<secureWorkerProcess>> start(uint32_t sid = testing::kMarieSession) {
    // The context never ends by itself, so a failure comes from the arranged step or from the
    // clock.
    return startSecureWorker(host_, base::Background(), sid, params_);
  }

  testing::runnerFakes fakes_;
  base::FakeClock clock_{base::Time::Unix(1700000000, 0)};
  secureHost host_;
  session::StartParams params_;
  session::scriptedSecureBackend backend_;
  bool connects_ = true;
  bool backendFails_ = false;
  std::mutex mu_;
  std::vector<session::SecureConfig> configs_;
  std::vector<std::thread> workers_;
};

// Inheriting the harness gives test bodies direct use of its fields. The table tests build a fresh
// workerHarness for each row instead, because the fakes accumulate what they record.
class SecureWorkerHostTest : public ::testing::Test, public workerHarness {};

TEST_F(SecureWorkerHostTest, StartsTheWorkerAsSystemInTheSessionOnWinlogonInAJob) {
  auto worker = start();
  ASSERT_TRUE(worker) << worker.error().message();

  std::vector<platform::FakeProcesses::Started> starts = fakes_.processes->Starts();
  ASSERT_EQ(starts.size(), 1u);
  const platform::FakeProcesses::Started& s = starts[0];
  EXPECT_EQ(s.application, std::filesystem::path(testing::kServiceProgram));
  std::vector<platform::FakeNamedPipes::Created> pipes = fakes_.pipes->Creates();
  ASSERT_EQ(pipes.size(), 1u);
  EXPECT_EQ(pipes[0].sddl, session::helperPipeSddl("S-1-5-18"));
  EXPECT_EQ(s.command_line, "\"C:/Program Files/Velisto/vls-agent.exe\" secure-helper --pipe \"" +
                                pipes[0].name + "\" --parent 640");
  EXPECT_EQ(s.creation_flags,
            platform::CreationFlags::kSuspended | platform::CreationFlags::kNoWindow);
  EXPECT_EQ(s.desktop, "winsta0\\Winlogon");
  EXPECT_EQ(s.token_user, "S-1-5-18");
  EXPECT_EQ(s.environment, (std::vector<std::string>{"USERNAME=SYSTEM", "windir=C:\\Windows"}));
  // The process was created suspended, so this shows that Resume was reached.
  EXPECT_FALSE(s.process->Suspended());
  std::vector<std::shared_ptr<platform::FakeJob::Record>> jobs = fakes_.processes->Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0]->kill_on_close);
  EXPECT_EQ(jobs[0]->added, std::vector<uint32_t>{kWorkerPid});
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(configs_.size(), 1u);
    // The 2 is the target session, not the service's session 0, and the final true is the result
    // of controlPermitted.
    EXPECT_EQ(configs_[0], (session::SecureConfig{2, "Paul Martin", "PC-COMPTA", true}));
  }

  // A real request after the start shows that the connection survived the cleanup of the start's
  // own state.
  auto status = (*worker)->Call(base::Background(), {.op = "status"});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->active);

  // Closing: the worker's read fails, it ends, then the job goes.
  (*worker)->Close();
  EXPECT_EQ(s.process->Code(), 0u);
  // With the exit code 0 above, this shows that closing the connection was enough and Close did
  // not have to kill the process.
  EXPECT_TRUE(s.process->Terminations().empty());
  EXPECT_TRUE(jobs[0]->closed);
  (*worker)->Close();  // once
}

// The harness starts out valid and each row breaks one precondition. In "session 0" the service is
// where it belongs; it is the target that is refused.
TEST_F(SecureWorkerHostTest, TheServiceMustBeSystemInSessionZeroAndTheTargetTheConsole) {
  struct Case {
    const char* name;
    std::function<void(workerHarness&)> arrange;
    uint32_t sid;
    const char* error;
  };
  const Case cases[] = {
      {"run from the command line", [](workerHarness& t) { t.host_.machine = false; }, 2,
       "module sécurisé réservé au service SYSTEM"},
      {"not SYSTEM",
       [](workerHarness& t) { t.fakes_.tokens->processes[0].token.user = testing::kMarieSid; }, 2,
       "module sécurisé réservé au service SYSTEM"},
      {"service outside session 0",
       [](workerHarness& t) { t.fakes_.tokens->processes[0].token.session_id = 1; }, 2,
       "session du service invalide"},
      {"session 0", [](workerHarness&) {}, 0, "session du service invalide"},
      {"no session", [](workerHarness&) {}, platform::kNoConsoleSession,
       "session du service invalide"},
      {"console moved", [](workerHarness& t) { t.fakes_.sessions->SetConsole(5); }, 2,
       "la session Windows a changé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workerHarness h;
    c.arrange(h);
    auto worker = h.start(c.sid);
    ASSERT_FALSE(worker);
    EXPECT_EQ(worker.error().message(), c.error);
    // Together with the empty pipe list, this shows that the checks come before anything is
    // created.
    EXPECT_TRUE(h.fakes_.processes->Starts().empty());
    EXPECT_TRUE(h.fakes_.pipes->Creates().empty());
  }
}

TEST_F(SecureWorkerHostTest, EachStepThatFailsSaysSoAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(workerHarness&)> arrange;
    const char* error;
    // False also for the row in which Start itself fails, since no process exists then and only
    // the job has to be closed.
    bool started;  // a process was made: it is terminated with exit code 1
  };
  const Case cases[] = {
      {"duplication",
       [](workerHarness& t) {
         t.fakes_.tokens->processes[0].token.duplicate_error = platform::ErrAccessDenied;
       },
       "duplication du jeton : Accès refusé.", false},
      {"session of the token",
       [](workerHarness& t) {
         t.fakes_.tokens->processes[0].token.session_error = platform::ErrPrivilegeNotHeld;
       },
       "session du jeton : Le client ne dispose pas d'un privilège nécessaire.", false},
      {"pipe", [](workerHarness& t) { t.fakes_.pipes->create_error = platform::ErrAccessDenied; },
       "canal du module : Accès refusé.", false},
      {"job",
       [](workerHarness& t) { t.fakes_.processes->create_job_error = platform::ErrAccessDenied; },
       "job du module : Accès refusé.", false},
      {"job limits",
       [](workerHarness& t) {
         t.fakes_.processes->job_template.limit_error = platform::ErrAccessDenied;
       },
       "limites du job : Accès refusé.", false},
      {"environment",
       [](workerHarness& t) {
         t.fakes_.tokens->processes[0].token.environment_error = platform::ErrNotExist;
       },
       "environnement du module sécurisé : Le fichier spécifié est introuvable.", false},
      {"process", [](workerHarness& t) { t.fakes_.processes->start_error = platform::ErrNotExist; },
       "lancement du module sécurisé : Le fichier spécifié est introuvable.", false},
      {"into the job",
       [](workerHarness& t) {
         // Keeps the fake from launching a serving thread for a process that never gets as far as
         // being resumed.
         t.connects_ = false;
         t.fakes_.processes->job_template.add_error = platform::ErrAccessDenied;
       },
       "rattachement au job : Accès refusé.", true},
      {"handshake", [](workerHarness& t) { t.backendFails_ = true; },
       "configuration du module : secure worker unavailable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workerHarness h;
    c.arrange(h);
    auto worker = h.start();
    ASSERT_FALSE(worker);
    EXPECT_EQ(worker.error().message(), c.error);
    std::vector<platform::FakeProcesses::Started> starts = h.fakes_.processes->Starts();
    ASSERT_EQ(starts.size(), c.started ? 1u : 0u);
    if (c.started) {
      // Exactly one termination, with the code used for a failed start, so the process is neither
      // left running nor terminated twice.
      EXPECT_EQ(starts[0].process->Terminations(), std::vector<uint32_t>{1});
      ASSERT_EQ(h.fakes_.processes->Jobs().size(), 1u);
    }
    // Rows that fail before the job is created have an empty list here; in the others the job must
    // be closed even if no process was started.
    for (const auto& job : h.fakes_.processes->Jobs()) EXPECT_TRUE(job->closed);
  }
}

TEST_F(SecureWorkerHostTest, AWorkerThatDoesNotConnectWithinTenSecondsIsKilled) {
  connects_ = false;
  // start() blocks while it waits for the connection, so the clock has to be moved from another
  // thread.
  std::thread advance([this] {
    // Waits until the limit's timer is set. Advancing sooner would move the clock before the
    // deadline is computed, and the start would then wait for an advance that never comes.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(kSecureConnectLimit);
  });
  auto worker = start();
  // Joined before the assertions, because a failing ASSERT returns from the test and would destroy
  // a joinable thread.
  advance.join();
  ASSERT_FALSE(worker);
  // Only the prefix is compared; what follows is the text of the error that Accept returned.
  EXPECT_THAT(worker.error().message(), ::testing::StartsWith("connexion du module : "));
  std::vector<platform::FakeProcesses::Started> starts = fakes_.processes->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].process->Terminations(), std::vector<uint32_t>{1});
  EXPECT_TRUE(fakes_.processes->Jobs()[0]->closed);
}

}  // namespace
}  // namespace vls::core
