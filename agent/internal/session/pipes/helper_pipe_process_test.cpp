// The helper pipe between real processes: the test is the service, copies of the test binary
// are its children (or impostors).
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"

namespace vls::session {
namespace {

constexpr std::string_view kHelperChildFlag = "--vls-helper-child";

// `child --vls-helper-child <pipe> <platform root> <service id>`: opens the pipe as a helper
// does, sends "D" with decision 0, then sends back every message it reads until the pipe
// ends. A refused open ends with 3 after its error on standard error.
uint32_t runHelperChild(const std::vector<std::string>& args) {
  auto pipes = platform::NewLinuxNamedPipes(args[3]);
  auto end = OpenHelperPipe(*pipes, args[2], static_cast<uint32_t>(std::stoul(args[4])));
  if (!end) {
    platform::child_for_tests::Write(2, end.error().message() + "\n");
    return 3;
  }
  if (writeMsg(**end, helper_kind::kDecision, std::string(1, '\0'))) return 0;
  for (;;) {
    auto msg = readMsg(**end);
    if (!msg) return 0;
    if (writeMsg(**end, msg->kind, msg->payload)) return 0;
  }
}

// The child runs once main has started, when every error value of the program exists (before
// main, an error of another file may not be made yet). GoogleTest has then written its first
// lines to standard output.
class HelperChildEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::vector<std::string> args = platform::child_for_tests::OwnArguments();
    if (args.size() != 5 || args[1] != kHelperChildFlag) return;
    platform::child_for_tests::Exit(runHelperChild(args));
  }
};

[[maybe_unused]] ::testing::Environment* const kHelperChild =
    ::testing::AddGlobalTestEnvironment(new HelperChildEnvironment);

class HelperPipeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      // A user of the test's own uid in the session table, for the access list.
      platform::WriteFileForTests(
          dir_.path() / "sessions" / "table.json",
          R"({"sessions": [{"id": 1, "sid": "S-1-5-21-5-5-5-1000", "uid": )" +
              std::to_string(::geteuid()) + "}]}");
      sid_ = "S-1-5-21-5-5-5-1000";
    }
  }

  base::Result<std::unique_ptr<platform::Process>> startChild(const std::string& name,
                                                              uint32_t service) {
    platform::StartRequest request;
    request.application = platform::OwnExecutableForTests();
    request.command_line = "child " + std::string(kHelperChildFlag) + " " + name + " " +
                           platform::EscapeArg(dir_.path().string()) + " " +
                           std::to_string(service);
    request.output = [this](std::string_view chunk) {
      std::lock_guard lock(mu_);
      output_.append(chunk);
    };
    return processes_->Start(request);
  }

  // A helper child of this service, accepted on a pipe that is then closed (the accepted end
  // lives on).
  void startAndAccept(std::unique_ptr<platform::Process>& child,
                      std::unique_ptr<platform::PipeEnd>& end) {
    auto pipe = NewHelperPipe(*pipes_, sid_);
    ASSERT_TRUE(pipe) << pipe.error().message();
    auto started = startChild((*pipe)->Name, static_cast<uint32_t>(::getpid()));
    ASSERT_TRUE(started) << started.error().message();
    child = std::move(*started);
    auto accepted = (*pipe)->Accept(base::Background(), child->Id());
    ASSERT_TRUE(accepted) << accepted.error().message();
    (*pipe)->Close();
    end = std::move(*accepted);
  }

  std::string output() {
    std::lock_guard lock(mu_);
    return output_;
  }

  platform::TempDirForTests dir_;
  std::string sid_ = "S-1-5-18";
  std::shared_ptr<platform::NamedPipes> pipes_ = platform::NewLinuxNamedPipes(dir_.path());
  std::shared_ptr<platform::Processes> processes_ = platform::NewLinuxProcesses();
  std::mutex mu_;
  std::string output_;
};

TEST_F(HelperPipeProcessTest, TheChildAndTheServiceExchangeMessagesUpToTheLargest) {
  std::unique_ptr<platform::Process> child;
  std::unique_ptr<platform::PipeEnd> end;
  ASSERT_NO_FATAL_FAILURE(startAndAccept(child, end));

  auto decision = readMsg(*end);
  ASSERT_TRUE(decision) << decision.error().message();
  EXPECT_EQ(decision->kind, helper_kind::kDecision);
  EXPECT_EQ(decision->payload, std::string(1, '\0'));

  lockedWriter writer(*end);
  std::string largest(kMaxHelperPayload, '\0');
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7);
  std::thread sender([&] {
    EXPECT_FALSE(writer.write(helper_kind::kSignal, "{\"t\":\"offer\"}"));
    EXPECT_FALSE(writer.write(helper_kind::kInput, largest));
    EXPECT_FALSE(writer.write(helper_kind::kQuit, ""));
  });
  auto signal = readMsg(*end);
  auto input = readMsg(*end);
  auto quit = readMsg(*end);
  sender.join();
  ASSERT_TRUE(signal && input && quit);
  EXPECT_EQ(signal->payload, "{\"t\":\"offer\"}");
  EXPECT_TRUE(input->payload == largest);
  EXPECT_EQ(quit->kind, helper_kind::kQuit);
  EXPECT_TRUE(quit->payload.empty());

  end->Close();
  auto code = child->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
}

TEST_F(HelperPipeProcessTest, AnImpostorConnectingFirstIsRefusedByAccept) {
  // The expected child is a process that never connects.
  platform::StartRequest sleeper;
  sleeper.application = platform::OwnExecutableForTests();
  sleeper.command_line = platform::ChildCommandLine("sleep");
  auto expected = processes_->Start(sleeper);
  ASSERT_TRUE(expected) << expected.error().message();

  auto pipe = NewHelperPipe(*pipes_, sid_);
  ASSERT_TRUE(pipe) << pipe.error().message();
  auto impostor = startChild((*pipe)->Name, static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(impostor) << impostor.error().message();
  auto end = (*pipe)->Accept(base::Background(), (*expected)->Id());
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), errUnexpectedHelper));
  (*pipe)->Close();

  // The impostor's end was dropped: it sees the pipe end.
  auto code = (*impostor)->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_FALSE((*expected)->Terminate(1));
}

TEST_F(HelperPipeProcessTest, AChildRefusesAPipeServedByAnotherProcess) {
  auto pipe = NewHelperPipe(*pipes_, sid_);
  ASSERT_TRUE(pipe) << pipe.error().message();
  // The child is told that its service is a process other than the one serving the pipe.
  const uint32_t other = static_cast<uint32_t>(::getppid());
  auto child = startChild((*pipe)->Name, other);
  ASSERT_TRUE(child) << child.error().message();
  auto code = (*child)->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3u);
  ASSERT_FALSE((*child)->WaitOutput(base::Background()));
  EXPECT_THAT(output(), ::testing::EndsWith("\nprocessus service inattendu\n"));
}

TEST_F(HelperPipeProcessTest, ClosingTheServiceEndWakesItsReader) {
  std::unique_ptr<platform::Process> child;
  std::unique_ptr<platform::PipeEnd> end;
  ASSERT_NO_FATAL_FAILURE(startAndAccept(child, end));
  ASSERT_TRUE(readMsg(*end));  // "D"
  base::Result<helperMsg> blocked = helperMsg{};
  std::thread reader([&] { blocked = readMsg(*end); });
  end->Close();
  reader.join();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(platform::CodeOf(blocked.error()), platform::kErrorOperationAborted);
  auto code = child->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace vls::session
#endif
