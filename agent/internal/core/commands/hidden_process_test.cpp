// The process runner on real processes (/bin/sh under the Linux backend, cmd.exe on Windows)
// and, for what a real system cannot be made to do, on a fake one.
#include "agent/internal/core/commands/hidden_process.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#else
#include <signal.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/internal/core/commands/interpreters_for_tests.hpp"
#include "agent/internal/platform/fake/fake_code_pages.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;

#ifdef _WIN32
using processId = DWORD;

// Gone: no such process, or one that has ended.
bool processGone(processId pid) {
  // SYNCHRONIZE is the one right a wait needs. A process that has ended can still be opened while
  // some other handle keeps its object, so a successful open is not proof that it runs.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  // A timeout of 0 polls without blocking: the handle is signaled once the process has ended, and
  // the wait times out while it runs.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Ends one process, not its descendants. A pid that cannot be opened is passed over without an
// error.
void killProcess(processId pid) {
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
}
#else
using processId = pid_t;

// Gone, or a zombie waiting for a parent that no longer runs anything.
bool processGone(processId pid) {
  // Signal 0 delivers nothing and just checks that the pid exists. Errors other than ESRCH, such
  // as EPERM, still mean a process is there, so those go on to the stat file.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or parentheses, so the search runs from the end
  // of the line. In "4242 (sh) Z 1" the last ')' is at index 8 and the state letter at index 10.
  size_t end = line.rfind(')');
  // An unreadable stat file leaves the line empty, which counts as not gone; a caller that polls
  // then gets ESRCH on a later round.
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'Z';
}

void killProcess(processId pid) { ::kill(pid, SIGKILL); }
#endif

// Returns 0 when the file is missing, empty or does not start with a number, so callers take a
// value above 0 as the sign that the pid has been written.
processId readPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  processId pid = 0;
  in >> pid;
  return pid;
}

// Binary mode keeps CR LF and raw bytes as given. The temporary stream closes at the end of the
// statement, so the file is complete before a script reads it.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

#ifdef _WIN32
// Starting a tree of processes takes wine a while: the limit leaves it the time to be in place.
constexpr base::Duration kTreeLimit = std::chrono::seconds(10);
// Must stay in step with kTreeLimit, which timeLimitText formats into this text.
constexpr char kTreeLimitText[] = "Durée maximale dépassée (10s) : exécution arrêtée.";
#else
constexpr base::Duration kTreeLimit = std::chrono::seconds(1);
constexpr char kTreeLimitText[] = "Durée maximale dépassée (1s) : exécution arrêtée.";
#endif

#ifdef _WIN32
constexpr bool kLinuxShell = false;
#else
constexpr bool kLinuxShell = true;
#endif

// Runs runHidden on the real process backend with fake code pages. Each test gets its own
// temporary folder, which is the scripts' working folder, so the relative files they write are
// found under temp_.
class HiddenProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    deps_.processes = platform::NewSystemForTests(temp_.path() / "platform").processes;
    deps_.codePages = codePages_;
  }

  // A script of the system's shell, run in the temporary folder: `sh` by /bin/sh, its line built
  // from the arguments, or on Windows `cmd` by cmd.exe, with the raw line cmd.exe reads.
  cmdOutcome runShell([[maybe_unused]] const std::string& sh,
                      [[maybe_unused]] const std::string& cmd, base::Duration limit = 30s,
                      const base::Context& ctx = base::Background()) {
#ifdef _WIN32
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::filesystem::path shell =
        std::filesystem::path(std::wstring(system, length)) / "cmd.exe";
    // With /s, cmd.exe strips the first and the last quote after /c and keeps the rest, so quotes
    // inside `cmd` reach it unchanged. The argument list is empty because a raw line takes
    // precedence over it.
    return runHidden(deps_, ctx, limit, temp_.path(), shell,
                     "\"" + shell.string() + "\" /d /s /c \"" + cmd + "\"", {});
#else
    // The empty raw line makes runHidden build the line from the program and these arguments, with
    // the whole script as one argument after -c.
    return runHidden(deps_, ctx, limit, temp_.path(), "/bin/sh", "", {"-c", sh});
#endif
  }

#ifdef _WIN32
  // The cmd.exe command that runs `mode` in a copy of the test binary
  // (child_process_for_tests.hpp).
  static std::string childCommand(const std::string& mode) {
    return "\"" + platform::OwnExecutableForTests().string() + "\" " +
           std::string(platform::kChildFlag) + " " + mode;
  }
#else
  // Lets the tests compose their cmd text on both systems; runShell ignores that text here.
  static std::string childCommand(const std::string&) { return {}; }
#endif

  // Declared first, so it is destroyed last, after deps_ has released its hold on the backend that
  // was set up under this folder.
  platform::TempDirForTests temp_;
  std::shared_ptr<platform::FakeCodePages> codePages_ = std::make_shared<platform::FakeCodePages>();
  processDeps deps_;
};

// Runs one script per row and compares the whole outcome. The 32-bit rows show the sign change:
// 0xC0000005 is 3221225477, and less 4294967296 that gives -1073741819.
TEST_F(HiddenProcessTest, ExitCodesAndStatus) {
  struct Case {
    const char* what;
    std::string script;
    std::string cmd;  // empty: no counterpart on Windows
    agentv1::CommandStatus status;
    int32_t exitCode;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"success", "echo \"bonjour, l'équipe\"; echo 'et \"vous\"' >&2",
       "echo bonjour, l'équipe& echo et \"vous\">&2", agentv1::COMMAND_STATUS_SUCCEEDED, 0,
       "bonjour, l'équipe\net \"vous\"\n", ""},
      {"exit 3 keeps the output", "echo presque; exit 3", "echo presque& exit 3",
       agentv1::COMMAND_STATUS_FAILED, 3, "presque\n", "Code de sortie 3."},
      {"a 32-bit code", "echo crash; printf '%s\\n' 0xC0000005 >&$VLS_EXIT_CODE_FD; exit 0",
       "echo crash& exit -1073741819", agentv1::COMMAND_STATUS_FAILED, -1073741819, "crash\n",
       "Code de sortie -1073741819."},
      {"killed by SIGSEGV", "kill -SEGV $$", "", agentv1::COMMAND_STATUS_FAILED, -1073741819, "",
       "Code de sortie -1073741819."},
      {"the working folder", "pwd -P", "cd", agentv1::COMMAND_STATUS_SUCCEEDED, 0,
       std::filesystem::canonical(temp_.path()).string() + "\n", ""},
  };
  // Rows without a cmd script are collected here and reported after the loop, because skipping at
  // once would end the test before the remaining rows.
  std::vector<std::string> left;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!kLinuxShell && c.cmd.empty()) {
      left.push_back(c.what);
      continue;
    }
    cmdOutcome o = runShell(c.script, c.cmd);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_FALSE(o.stopped) << "a process that ended on its own";
    // The table is written with LF; outputLines turns it into CR LF where cmd.exe wrote the
    // output.
    EXPECT_EQ(o.output, outputLines(c.output));
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(o.truncated);
    EXPECT_FALSE(o.after);
  }
  if (!left.empty()) {
    GTEST_SKIP() << "a signal has no Windows counterpart (a crash ends with its exception code, "
                    "as the 32-bit case does): left out, "
                 << left.front();
  }
}

TEST_F(HiddenProcessTest, OutputIsCappedAt256KiB) {
  // 307200 bytes are 300 KiB, 45056 more than the 262144 that are kept. The cmd script reads this
  // file, while the sh script generates the same bytes itself.
  writeFile(temp_.path() / "a.txt", std::string(307200, 'a'));
  cmdOutcome o = runShell("head -c 307200 /dev/zero | tr '\\0' a", "type a.txt");
  // Dropping output past the cap does not make the run a failure; the program still writes
  // everything and exits with 0.
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(o.output, std::string(262144, 'a'));
  EXPECT_TRUE(o.truncated);
}

TEST_F(HiddenProcessTest, OemOutputArrivesAsUtf8) {
  // The octal bytes 202 and 205 are é and à in the OEM code page and are not valid UTF-8 here, so
  // they have to be converted. The backslash and the CR LF must come through unchanged.
  writeFile(temp_.path() / "oem.txt", "copi\202 \205 C:\\\r\n");
  cmdOutcome o = runShell("printf 'copi\\202 \\205 C:\\\\\\r\\n'", "type oem.txt");
  EXPECT_EQ(o.output, "copi\xC3\xA9 \xC3\xA0 C:\\\r\n");
}

// Starts a background child and a foreground process that both outlast the limit, each leaving its
// pid in a file, then checks that both are gone and that the text printed before the stop is kept.
TEST_F(HiddenProcessTest, TimeLimitStopsTheWholeTreeAndKeepsTheOutput) {
  std::filesystem::path pidFile = temp_.path() / "child.pid";
  // On Windows the "shell" is the process cmd.exe waits on, two levels below the runner's.
  cmdOutcome o =
      runShell("sleep 60 & echo $! > child.pid; echo $$ > shell.pid; echo avant; sleep 60",
               "start /b \"\" " + childCommand("tree") + " >child.pid& echo avant& " +
                   childCommand("tree") + " >shell.pid",
               kTreeLimit);
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.error, kTreeLimitText);
  // The code that runHidden passes to its terminations, not one chosen by the script.
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.output, outputLines("avant\n"));
  processId child = readPid(pidFile);
  processId shell = readPid(temp_.path() / "shell.pid");
  ASSERT_GT(child, 0);
  ASSERT_GT(shell, 0);
  // Polled, since a terminated process may take a moment to disappear after the result is
  // returned.
  EXPECT_TRUE(Eventually([&] { return processGone(child) && processGone(shell); }));
}

TEST_F(HiddenProcessTest, TheEndOfTheContextStopsTheRun) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancels once the script has created its file, which it does after its echo, so the expected
  // output is already written when the stop comes.
  std::thread stopper([&, cancel = cancel] {
    (void)Eventually([&] { return std::filesystem::exists(temp_.path() / "started"); });
    // Reached even if the file never appears, so the run ends here rather than at its ten-minute
    // limit.
    cancel();
  });
  // The limit is far longer than the test, which leaves the cancelled context as the cause of the
  // stop.
  cmdOutcome o = runShell("echo en cours; touch started; sleep 60",
                          "echo en cours& type nul >started& " + childCommand("sleep"), 10min, ctx);
  stopper.join();
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.error, "Agent arrêté pendant l'exécution.");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.output, outputLines("en cours\n"));
}

TEST_F(HiddenProcessTest, ADescendantKeepingTheOutputOpenDoesNotHoldTheResult) {
  // Shortens the five-second default, as this test waits for the drain to run out.
  deps_.outputDrain = 1s;
  // The descendant holds the output pipe for a minute; the result comes after the drain.
  cmdOutcome o = runShell("sleep 60 & echo $! > child.pid; echo fini",
                          "start /b \"\" " + childCommand("tree") + " >child.pid& echo fini");
  processId child = 0;
  // The background child may write its pid after the run has returned, so the file is read again
  // until it holds one.
  EXPECT_TRUE(Eventually([&] { return (child = readPid(temp_.path() / "child.pid")) > 0; }));
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(o.output, outputLines("fini\n"));
  // Also guards the kill below: on POSIX, a pid of 0 would send SIGKILL to the test's own process
  // group.
  ASSERT_GT(child, 0);
  EXPECT_FALSE(processGone(child));  // an ordinary end leaves the descendants alone
  // The child was left running on purpose, so the test has to end it itself.
  killProcess(child);
}

TEST_F(HiddenProcessTest, AMissingProgramCannotBeStarted) {
  cmdOutcome o =
      runHidden(deps_, base::Background(), 30s, temp_.path(), temp_.path() / "absent.exe", "", {});
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.exitCode, -1);
  EXPECT_TRUE(o.error.starts_with("Lancement impossible : ")) << o.error;
  // Checks that a system reason follows the prefix without fixing its wording, which depends on
  // the platform.
  EXPECT_GT(o.error.size(), std::string("Lancement impossible : ").size());
}

TEST(TimeLimitText, GoDurationForm) {
  EXPECT_EQ(timeLimitText(300s), "Durée maximale dépassée (5m0s) : exécution arrêtée.");
  // 6600 s is 1 h (3600 s) plus 50 min (3000 s). Zero seconds are still written after minutes,
  // while leading zero units are left out, as in 45s.
  EXPECT_EQ(timeLimitText(6600s), "Durée maximale dépassée (1h50m0s) : exécution arrêtée.");
  EXPECT_EQ(timeLimitText(45s), "Durée maximale dépassée (45s) : exécution arrêtée.");
}

// --- A fake system: what the Linux backend never does --------------------------------------

// A process that runs until Terminate is called on it (a job termination does not reach it:
// its placing in the job failed), or until the test ends it with a code.
class FakeProcess final : public platform::Process {
 public:
  uint32_t Id() const override { return 4242; }
  // A set waitError wins over everything else. After that the code is checked before the context,
  // so a process that has ended reports its code even when the context is already done.
  base::Result<uint32_t> Wait(const base::Context& ctx) override {
    if (waitError) return base::Fail(waitError);
    std::unique_lock lock(mu);
    while (!code) {
      if (ctx.Done().IsClosed()) return base::Fail(ctx.Err());
      // The end of the context does not notify cv, so the loop wakes every real millisecond to
      // look at it, even while the limit itself runs on a fake clock.
      cv.wait_for(lock, 1ms);
    }
    return *code;
  }
  std::optional<uint32_t> ExitCode() override {
    std::lock_guard lock(mu);
    return code;
  }
  base::Error Terminate(uint32_t exitCode) override {
    std::lock_guard lock(mu);
    terminations++;
    // The first code stays: terminating a process that has already ended adds to the count but
    // does not change its result.
    if (!code) code = exitCode;
    cv.notify_all();
    return {};
  }
  // There is no output to collect, so the drain ends at once and needs no advance of the fake
  // clock.
  base::Error WaitOutput(const base::Context&) override { return {}; }

  base::Error waitError;  // set before the run
  std::mutex mu;
  std::condition_variable cv;
  std::optional<uint32_t> code;  // guarded by mu
  int terminations = 0;          // guarded by mu
};

// The handle the code under test receives and destroys when it is done; the test keeps the
// process itself, so it can still look at it afterwards.
class FakeProcessHandle final : public platform::Process {
 public:
  explicit FakeProcessHandle(std::shared_ptr<FakeProcess> process) : process_(std::move(process)) {}
  uint32_t Id() const override { return process_->Id(); }
  base::Result<uint32_t> Wait(const base::Context& ctx) override { return process_->Wait(ctx); }
  std::optional<uint32_t> ExitCode() override { return process_->ExitCode(); }
  base::Error Terminate(uint32_t exitCode) override { return process_->Terminate(exitCode); }
  base::Error WaitOutput(const base::Context& ctx) override { return process_->WaitOutput(ctx); }

 private:
  std::shared_ptr<FakeProcess> process_;
};

// Returns the error it was given and leaves the process alone, so a test can have the job's
// termination fail or appear to succeed while the process runs on.
class FakeJob final : public platform::Job {
 public:
  explicit FakeJob(base::Error err) : err_(std::move(err)) {}
  base::Error Terminate(uint32_t) override { return err_; }

 private:
  base::Error err_;
};

class FakeProcesses final : public platform::Processes {
 public:
  base::Result<std::unique_ptr<platform::Job>> CreateJob() override {
    if (jobError) return base::Fail(jobError);
    return std::unique_ptr<platform::Job>(std::make_unique<FakeJob>(jobTerminateError));
  }
  base::Result<std::unique_ptr<platform::Process>> Start(
      const platform::StartRequest& request) override {
    // Recorded before the start error is checked, so refused starts are listed too.
    requests.push_back(request);
    if (startError) return base::Fail(startError);
    // Moves `next` out and leaves it null, so a test must set a new process before each further
    // start, and must copy the pointer beforehand if it wants to look at the process later.
    return std::unique_ptr<platform::Process>(std::make_unique<FakeProcessHandle>(std::move(next)));
  }

  base::Error jobError, jobTerminateError, startError;
  std::shared_ptr<FakeProcess> next = std::make_shared<FakeProcess>();
  std::vector<platform::StartRequest> requests;
};

// Runs runHidden against the fake processes on a clock that the test moves by hand, so limits are
// reached without real waiting.
class HiddenProcessFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deps_.processes = processes_;
    deps_.codePages = std::make_shared<platform::FakeCodePages>();
    deps_.clock = &clock_;
  }

  base::FakeClock clock_{base::Time::Unix(1700000000, 0)};
  std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
  processDeps deps_;
};

TEST_F(HiddenProcessFakeTest, StartsHiddenInItsJobWithTheRawLineOrOneBuiltFromTheArguments) {
  // A code set in advance makes the first Wait return at once, so the run ends normally without a
  // second thread.
  processes_->next->code = 0;
  cmdOutcome raw = runHidden(deps_, base::Background(), 10s, "/work dir", "/win/cmd.exe",
                             "\"/win/cmd.exe\" /d /s /c \"\"/x y/s.cmd\"\"", {"ignored"});
  EXPECT_EQ(raw.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  processes_->next = std::make_shared<FakeProcess>();
  processes_->next->code = 0;
  (void)runHidden(deps_, base::Background(), 10s, "/w", "/Program Files/x.exe", "",
                  {"a b", "say \"hi\"", "plain"});

  ASSERT_EQ(processes_->requests.size(), 2u);
  const platform::StartRequest& first = processes_->requests[0];
  EXPECT_EQ(first.application, std::filesystem::path("/win/cmd.exe"));
  EXPECT_EQ(first.command_line, "\"/win/cmd.exe\" /d /s /c \"\"/x y/s.cmd\"\"");
  EXPECT_EQ(first.working_directory, std::filesystem::path("/work dir"));
  EXPECT_EQ(first.creation_flags, platform::CreationFlags::kNoWindow);
  EXPECT_TRUE(first.hidden_window);
  // The sink refers to a buffer local to runHidden, which has returned by now: it may be tested
  // for presence but not called.
  EXPECT_TRUE(first.output);
  EXPECT_NE(first.job, nullptr);
  // The program comes first, and just the parts holding spaces or quotes are quoted. The argument
  // say "hi" gets outer quotes and a backslash before each inner one, while plain stays bare.
  EXPECT_EQ(processes_->requests[1].command_line,
            "\"/Program Files/x.exe\" \"a b\" \"say \\\"hi\\\"\" plain");
}

TEST_F(HiddenProcessFakeTest, FailuresBeforeTheRun) {
  processes_->jobError = base::New("quota de travaux atteint");
  cmdOutcome noJob = runHidden(deps_, base::Background(), 10s, "/w", "/p", "", {});
  EXPECT_EQ(noJob.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(noJob.exitCode, -1);
  EXPECT_EQ(noJob.error, "Préparation impossible : quota de travaux atteint");
  EXPECT_TRUE(processes_->requests.empty());  // the job comes first

  // Clears the job error so that the second run gets as far as the start.
  processes_->jobError = {};
  processes_->startError = base::New("Accès refusé.");
  cmdOutcome noStart = runHidden(deps_, base::Background(), 10s, "/w", "/p", "", {});
  EXPECT_EQ(noStart.exitCode, -1);
  EXPECT_EQ(noStart.error, "Lancement impossible : Accès refusé.");
}

TEST_F(HiddenProcessFakeTest, AProcessOutsideItsJobIsStillStoppedAtTheLimit) {
  processes_->jobTerminateError = base::New("le processus n'est pas dans le travail");
  // Kept before the run starts, because Start moves `next` away.
  std::shared_ptr<FakeProcess> process = processes_->next;
  cmdOutcome o;
  std::thread run([&] { o = runHidden(deps_, base::Background(), 10s, "/w", "/p", "", {}); });
  // Waits until the run has put its limit on the clock. Advancing earlier would set the deadline
  // 10 s after the new time, and nothing would then reach it.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(10s);
  run.join();
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  // The job's termination fails here but the process's own succeeds, so runHidden waits for the
  // process without a bound and gets the code 1 that Terminate stored.
  EXPECT_EQ(o.error, "Durée maximale dépassée (10s) : exécution arrêtée.");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_TRUE(o.stopped);
  std::lock_guard lock(process->mu);
  EXPECT_EQ(process->terminations, 1);
}

// The context has not ended and the error is not a deadline, so its own text is reported. The
// process is terminated all the same, which is why `stopped` is set.
TEST_F(HiddenProcessFakeTest, AWaitThatFailsOtherwiseIsReportedWithItsText) {
  processes_->next->waitError = base::New("attente impossible");
  cmdOutcome o = runHidden(deps_, base::Background(), 10s, "/w", "/p", "", {});
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.error, "attente impossible");
  EXPECT_TRUE(o.stopped);
}

}  // namespace
}  // namespace vls::core
