// The cases every Processes backend passes. A backend's test file includes this header and runs
// them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, ProcessesSuite, Values(backend)).
//
// The processes started are copies of the test binary itself (child_process_for_tests.hpp), so
// the cases mean the same on every system. Every case ends the processes it leaves running.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

inline constexpr uint32_t kErrorInvalidHandle = 6;  // ERROR_INVALID_HANDLE

// The backend under test, as a test file gives it.
struct ProcessesBackend {
  std::string name;  // the instantiation's label
  std::shared_ptr<Processes> (*make)();
};

inline void PrintTo(const ProcessesBackend& backend, std::ostream* out) { *out << backend.name; }

// Collects what a process writes, for the test thread to read.
class Capture {
 public:
  OutputSink Sink() {
    return [this](std::string_view chunk) {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(chunk);
      changed_.notify_all();
    };
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  // Blocks until the output holds a full line, and returns the first one.
  std::string FirstLine() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return text_.find('\n') != std::string::npos; });
    return text_.substr(0, text_.find('\n'));
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
};

// Runs `request` to its end and returns the process's exit code, once its output (into
// `output`, when given) is complete.
inline base::Result<uint32_t> RunToTheEnd(Processes& processes, StartRequest request,
                                          Capture* output = nullptr) {
  if (output) request.output = output->Sink();
  auto process = processes.Start(request);
  if (!process) return base::Fail(process.error());
  auto code = (*process)->Wait(base::Background());
  if (base::Error err = (*process)->WaitOutput(base::Background())) return base::Fail(err);
  return code;
}

// Waits of a moment, for an end that must not come: ErrDeadlineExceeded when it did not.
inline base::Result<uint32_t> WaitAMoment(Process& process) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  auto code = process.Wait(ctx);
  cancel();
  return code;
}
inline base::Error WaitOutputAMoment(Process& process) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  base::Error err = process.WaitOutput(ctx);
  cancel();
  return err;
}

class ProcessesSuite : public ::testing::TestWithParam<ProcessesBackend> {
 protected:
  // Starts a copy of the test binary in `mode` (see child_process_for_tests.hpp), with what
  // `request` sets besides the program and its command line.
  base::Result<std::unique_ptr<Process>> StartChild(std::string_view mode,
                                                    const std::vector<std::string>& args = {},
                                                    StartRequest request = {}) {
    request.application = OwnExecutableForTests();
    request.command_line = ChildCommandLine(mode, args);
    return processes_->Start(request);
  }

  // Runs a child to its end and returns its exit code; its output goes to `output`.
  base::Result<uint32_t> RunChild(std::string_view mode, const std::vector<std::string>& args = {},
                                  Capture* output = nullptr, StartRequest request = {}) {
    request.application = OwnExecutableForTests();
    request.command_line = ChildCommandLine(mode, args);
    return RunToTheEnd(*processes_, std::move(request), output);
  }

  std::shared_ptr<Processes> processes_ = GetParam().make();
};

TEST_P(ProcessesSuite, CapturesStandardOutputAndErrorInOrder) {
  Capture output;
  auto code = RunChild("out-err", {}, &output);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(output.Text(), "out\nerr\nno newline");
}

TEST_P(ProcessesSuite, ReportsExitCodes) {
  for (uint32_t expected : {0u, 1u, 42u, 255u}) {
    auto code = RunChild("exit", {std::to_string(expected)});
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, expected);
  }
}

TEST_P(ProcessesSuite, ReportsAnyThirtyTwoBitExitCode) {
  // 259 is STILL_ACTIVE, which a backend must not take for a process still running.
  for (uint32_t expected :
       {256u, 259u, 3010u, 0x80070005u, kStatusAccessViolation, kStatusControlCExit, 0xFFFFFFFFu}) {
    auto code = RunChild("exit", {std::to_string(expected)});
    ASSERT_TRUE(code) << expected;
    EXPECT_EQ(*code, expected);
  }
}

TEST_P(ProcessesSuite, TerminateEndsWithTheGivenCode) {
  auto process = StartChild("sleep");
  ASSERT_TRUE(process);
  EXPECT_EQ((*process)->ExitCode(), std::nullopt);
  ASSERT_FALSE((*process)->Terminate(0xDEADBEEF));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0xDEADBEEFu);
  EXPECT_EQ((*process)->ExitCode(), 0xDEADBEEFu);
  // Terminating an ended process changes nothing.
  EXPECT_FALSE((*process)->Terminate(5));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0xDEADBEEFu);
}

TEST_P(ProcessesSuite, WaitEndsWithItsContext) {
  auto process = StartChild("sleep");
  ASSERT_TRUE(process);
  auto code = WaitAMoment(**process);
  ASSERT_FALSE(code);
  EXPECT_TRUE(base::Is(code.error(), base::ErrDeadlineExceeded));
  EXPECT_EQ((*process)->ExitCode(), std::nullopt);
  ASSERT_FALSE((*process)->Terminate(1));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 1u);
}

TEST_P(ProcessesSuite, SeveralThreadsWaitWhileAnotherTerminates) {
  auto process = StartChild("sleep");
  ASSERT_TRUE(process);
  std::vector<uint32_t> codes(3, 0);
  std::vector<std::thread> waiters;
  for (uint32_t& code : codes) {
    waiters.emplace_back([&] { code = (*process)->Wait(base::Background()).value_or(0); });
  }
  ASSERT_FALSE((*process)->Terminate(77));
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(codes, std::vector<uint32_t>(3, 77));
}

TEST_P(ProcessesSuite, TerminatingAJobEndsTheWholeTreeWithItsCode) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  Capture output;
  auto process = StartChild("tree", {}, {.output = output.Sink(), .job = job->get()});
  ASSERT_TRUE(process);
  ASSERT_FALSE(output.FirstLine().empty());  // the grandchild runs

  ASSERT_FALSE((*job)->Terminate(1));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 1u);
  // The grandchild held the output open: the capture ends only because it has ended too.
  EXPECT_FALSE((*process)->WaitOutput(base::Background()));
  // An emptied job terminates without error.
  EXPECT_FALSE((*job)->Terminate(1));
}

TEST_P(ProcessesSuite, TerminatingAProcessLeavesItsDescendantsToTheJob) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  Capture output;
  auto process = StartChild("tree", {}, {.output = output.Sink(), .job = job->get()});
  ASSERT_TRUE(process);
  ASSERT_FALSE(output.FirstLine().empty());

  ASSERT_FALSE((*process)->Terminate(4));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 4u);
  EXPECT_TRUE(base::Is(WaitOutputAMoment(**process), base::ErrDeadlineExceeded));
  ASSERT_FALSE((*job)->Terminate(1));  // the grandchild
}

TEST_P(ProcessesSuite, DestroyingAJobLeavesItsProcessesRunning) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  auto process = StartChild("sleep", {}, {.job = job->get()});
  ASSERT_TRUE(process);
  job->reset();
  EXPECT_FALSE(WaitAMoment(**process));
  ASSERT_FALSE((*process)->Terminate(6));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 6u);
}

TEST_P(ProcessesSuite, ADescendantKeepingTheOutputOpenDoesNotHoldTheCaptureBack) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  Capture output;
  auto process = StartChild("detach", {}, {.output = output.Sink(), .job = job->get()});
  ASSERT_TRUE(process);
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0u);
  base::Error err = WaitOutputAMoment(**process);
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded));
  EXPECT_EQ(output.Text(), "started\n");
  ASSERT_FALSE((*job)->Terminate(1));  // the sleeper
}

TEST_P(ProcessesSuite, PassesTheEnvironmentAndTheWorkingDirectory) {
  TempDirForTests dir;
  ASSERT_FALSE(dir.path().empty());
  Capture output;
  StartRequest request;
  request.working_directory = dir.path();
  request.environment = std::vector<std::string>{"GREETING=bonjour à tous", "PATH=/usr/bin:/bin"};
  auto code = RunChild("cwd-env", {"GREETING", "HOME"}, &output, request);
  ASSERT_TRUE(code);
  EXPECT_EQ(output.Text(), dir.path().string() + "\nbonjour à tous\nunset\n");
}

TEST_P(ProcessesSuite, SplitsTheRawCommandLineIntoTheProgramsArguments) {
  Capture output;
  auto process =
      processes_->Start({.application = OwnExecutableForTests(),
                         .command_line = R"(my-name --vls-child args zero "a  b" c\"d "" e\\f)",
                         .output = output.Sink()});
  ASSERT_TRUE(process);
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0u);
  ASSERT_FALSE((*process)->WaitOutput(base::Background()));
  EXPECT_EQ(output.Text(), R"([zero][a  b][c"d][][e\\f])");
}

TEST_P(ProcessesSuite, TakesTheProgramFromTheCommandLineWithoutAnApplication) {
  Capture output;
  auto line = BuildCommandLine({OwnExecutableForTests().string(), "--vls-child", "args", "x y"});
  ASSERT_TRUE(line);
  auto code = RunToTheEnd(*processes_, {.command_line = *line}, &output);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(output.Text(), "[x y]");
}

TEST_P(ProcessesSuite, StandardInputIsClosed) {
  Capture output;
  auto code = RunChild("stdin", {}, &output);
  ASSERT_TRUE(code);
  EXPECT_EQ(output.Text(), "done\n");
}

TEST_P(ProcessesSuite, StartFailuresAreSystemErrors) {
  auto missing = processes_->Start({.application = "/nonexistent/program.exe"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));

  // A folder is there but is no program.
  TempDirForTests dir;
  ASSERT_FALSE(dir.path().empty());
  auto denied = processes_->Start({.application = dir.path()});
  ASSERT_FALSE(denied);
  if (CodeOf(denied.error()) == kErrorInvalidHandle) {
    GTEST_SKIP() << "this system answers a folder with ERROR_INVALID_HANDLE (as Wine does), "
                    "where Windows answers ERROR_ACCESS_DENIED";
  }
  EXPECT_TRUE(base::Is(denied.error(), ErrAccessDenied));
}

}  // namespace vls::platform
