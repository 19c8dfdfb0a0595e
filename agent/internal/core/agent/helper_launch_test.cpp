/*
 * Runs the start and the stop of the session helper against fakes, then checks what was asked of
 * them and what is left afterwards. The launch tests read back the recorded pipe and process
 * requests, and a table of failures spoils one step per case to check the error text and the
 * closing of the pipe. The stop tests put the blocking call on a second thread and move a
 * FakeClock by hand, so limits of seconds are checked to the millisecond. The last test, outside
 * Windows, uses a real child process and really waits.
 */
#include "agent/internal/core/agent/helper_launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"

#ifndef _WIN32
#include <signal.h>

#include "agent/internal/platform/linux/processes_linux.hpp"
#endif

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using testing::kServicePid;
using testing::kServiceProgram;
using testing::runnerFakes;

// Follows one successful launch through the fakes. The name in the pipe request has to come back
// both in the returned pipe and in the command line, because that argument is how the helper
// learns which pipe to open.
TEST(HelperLaunchTest, TheHelperStartsAsTheConsoleUserWithItsOwnEnvironmentAndPipe) {
  runnerFakes fakes;
  base::Result<launchedHelper> launched = launchHelperProcess(fakes.system());
  ASSERT_TRUE(launched) << launched.error().message();

  ASSERT_EQ(fakes.pipes->Creates().size(), 1u);
  const platform::FakeNamedPipes::Created created = fakes.pipes->Creates()[0];
  EXPECT_EQ(created.name, launched->pipe->Name);
  // The descriptor is built from the same SID that the process is started with further down, so
  // the pipe and the helper belong to one user.
  EXPECT_EQ(created.sddl, session::helperPipeSddl(testing::kMarieSid));
  // The prefix, then 32 lower-case hexadecimal digits (gtest's regular expressions on Windows
  // have no classes or counts).
  ASSERT_TRUE(created.name.starts_with(session::kHelperPipePrefix)) << created.name;
  const std::string digits = created.name.substr(session::kHelperPipePrefix.size());
  EXPECT_EQ(digits.size(), session::kHelperPipeDigits) << created.name;
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << created.name;

  ASSERT_EQ(fakes.processes->Starts().size(), 1u);
  const platform::FakeProcesses::Started started = fakes.processes->Starts()[0];
  EXPECT_EQ(started.application, std::filesystem::path(kServiceProgram));
  EXPECT_EQ(started.command_line,
            "\"C:/Program Files/Velisto/vls-agent.exe\" session-helper --pipe \"" + created.name +
                "\" --parent 640");
  EXPECT_EQ(started.environment, testing::MarieToken().environment);
  EXPECT_EQ(started.creation_flags, platform::CreationFlags::kNoWindow);
  EXPECT_EQ(started.desktop, "winsta0\\default");
  EXPECT_EQ(started.token_user, testing::kMarieSid);
  EXPECT_EQ(launched->process->Id(), started.process->Id());
}

TEST(HelperLaunchTest, TheCommandLineQuotesTheProgramAndThePipe) {
  // Without the quotes this path would split at its space: the program would become two arguments
  // and the pipe would move from position 3 to position 4.
  EXPECT_EQ(helperCommandLine("/opt/vls agent/vls-agent", "\\\\.\\pipe\\VelistoSession-ab", 77),
            "\"/opt/vls agent/vls-agent\" session-helper --pipe \"\\\\.\\pipe\\VelistoSession-ab\" "
            "--parent 77");
}

TEST(HelperLaunchTest, AFailedLaunchSaysWhyAndLeavesNoPipe) {
  struct Case {
    const char* name;
    std::function<void(runnerFakes&)> spoil;
    std::string text;      // the error's whole text
    base::Error sentinel;  // found in the error, when it comes unchanged
    // Tells how far the launch got: a refused console, token, SID or pipe leaves no creation on
    // record, while the environment, own path and process failures come after the pipe exists and
    // so must close it.
    bool pipeMade;
  };
  const std::string noToken = platform::ErrNotExist.message();
  const Case cases[] = {
      {"no_console", [](runnerFakes& f) { f.sessions->SetConsole(platform::kNoConsoleSession); },
       "aucune session console active", errNoConsoleSession, false},
      {"nobody_logged_on",
       [](runnerFakes& f) { f.tokens->sessions.clear(); },
       "aucun utilisateur interactif: " + noToken,
       {},
       false},
      {"sid_unreadable",
       [](runnerFakes& f) {
         f.tokens->sessions[testing::kMarieSession].user_error = platform::ErrInvalidParameter;
       },
       platform::ErrInvalidParameter.message(), platform::ErrInvalidParameter, false},
      {"pipe_refused", [](runnerFakes& f) { f.pipes->create_error = platform::ErrAccessDenied; },
       platform::ErrAccessDenied.message(), platform::ErrAccessDenied, false},
      {"no_user_environment",
       [](runnerFakes& f) {
         f.tokens->sessions[testing::kMarieSession].environment_error = platform::ErrAccessDenied;
       },
       "environnement de l'utilisateur : " + platform::ErrAccessDenied.message(),
       {},
       true},
      {"own_path_unknown",
       [](runnerFakes& f) {
         f.self = std::make_shared<platform::FakeThisProcess>(base::Fail(platform::ErrNotExist));
       },
       platform::ErrNotExist.message(), platform::ErrNotExist, true},
      {"process_refused",
       [](runnerFakes& f) { f.processes->start_error = platform::ErrAccessDenied; },
       "CreateProcessAsUser: " + platform::ErrAccessDenied.message(),
       {},
       true},
  };
  for (const Case& c : cases) {
    runnerFakes fakes;
    c.spoil(fakes);
    base::Result<launchedHelper> launched = launchHelperProcess(fakes.system());
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error().message(), c.text) << c.name;
    // An empty sentinel marks the cases whose cause is wrapped in a longer text; for those the
    // message alone is compared.
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(launched.error(), c.sentinel)) << c.name;
    }
    EXPECT_TRUE(fakes.processes->Starts().empty()) << c.name;
    ASSERT_EQ(fakes.pipes->Creates().size(), c.pipeMade ? 1u : 0u) << c.name;
    if (c.pipeMade) {
      // The fake keeps the creation on record even after the pipe is closed, so the proof of
      // closing is that opening the recorded name now finds nothing.
      base::Result<std::unique_ptr<platform::PipeEnd>> opened =
          fakes.pipes->Open(fakes.pipes->Creates()[0].name);
      ASSERT_FALSE(opened) << c.name;
      EXPECT_TRUE(base::Is(opened.error(), platform::ErrNotExist)) << c.name;
    }
  }
}

TEST(FinishHelperTest, AHelperIsGivenFiveSecondsThenTerminatedWithCodeOne) {
  struct Case {
    const char* name;
    bool endsByItself;
    bool ignoresTerminate;
    // The exit codes passed to terminate, in order; empty when the helper ended by itself.
    std::vector<uint32_t> terminations;
  };
  const Case cases[] = {
      {"ends_in_time", true, false, {}},
      {"hangs", false, false, {1}},
      {"cannot_be_stopped", false, true, {1}},
  };
  for (const Case& c : cases) {
    base::FakeClock clock(base::Time::Unix(1700000000, 0));
    auto state = std::make_shared<platform::FakeProcessState>(4000);
    if (c.ignoresTerminate) state->IgnoreTerminate();
    platform::FakeProcess process(state);
    // finishHelperProcess blocks until the process ends or the clock moves, so it needs its own
    // thread while this one moves the clock.
    std::thread finisher([&] { finishHelperProcess(process, clock); });
    // The timer has to be armed before the clock advances; otherwise its 5 s would count from the
    // later time and the steps below would fall short.
    ASSERT_TRUE(clock.WaitForTimers(1)) << c.name;
    if (c.endsByItself) {
      clock.Advance(4999ms);
      state->Exit(0);
    } else {
      clock.Advance(4999ms);
      EXPECT_TRUE(state->Terminations().empty()) << c.name;
      // 4999 ms + 1 ms reaches the 5 s limit exactly, which is when the termination is due.
      clock.Advance(1ms);
      // A process that ignores the termination makes the second 5 s wait run out too; the other
      // one ends at once and needs no more time.
      if (c.ignoresTerminate) {
        ASSERT_TRUE(clock.WaitForTimers(1)) << c.name;
        clock.Advance(5s);
      }
    }
    finisher.join();
    EXPECT_EQ(state->Terminations(), c.terminations) << c.name;
  }
}

#ifndef _WIN32
TEST(FinishHelperTest, AStoppedHelperIsKilledAfterFiveSeconds) {
  std::shared_ptr<platform::Processes> processes = platform::NewLinuxProcesses();
  platform::StartRequest request;
  request.application = "/bin/sleep";
  request.command_line = "sleep 600";
  base::Result<std::unique_ptr<platform::Process>> helper = processes->Start(request);
  ASSERT_TRUE(helper) << helper.error().message();
  // A stopped process cannot run any handler or leave by itself, so only a forced kill ends it.
  // The system clock is used here, and the test takes about 5 real seconds.
  ASSERT_EQ(::kill(static_cast<pid_t>((*helper)->Id()), SIGSTOP), 0);
  finishHelperProcess(**helper, base::SystemClock());
  EXPECT_EQ((*helper)->ExitCode(), std::optional<uint32_t>(1));
}
#endif

}  // namespace
}  // namespace vls::core
