// The secure worker as a real process: the test is the service, copies of the test binary are
// workers serving a scripted backend over the real pipe.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/secure/secure_backend_for_tests.hpp"
#include "agent/internal/session/secure/secure_client.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "agent/internal/session/secure/secure_rpc.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWorkerChildFlag = "--vls-secure-worker-child";
constexpr uint32_t kDiedCode = 7;

// A scripted backend whose captures do what the child's mode says: "serve" answers them,
// "die" ends the process in the middle of one, "slow" never finishes one.
class modeBackend final : public forwardingSecureBackend {
 public:
  modeBackend(scriptedSecureBackend& inner, std::string mode)
      : forwardingSecureBackend(inner), mode_(std::move(mode)) {}
  secureCapture capture(const SecureRequest& req) override {
    if (mode_ == "die") ::_exit(static_cast<int>(kDiedCode));
    if (mode_ == "slow") {
      for (;;) std::this_thread::sleep_for(1h);
    }
    return inner_.capture(req);
  }

 private:
  std::string mode_;
};

// `child --vls-secure-worker-child <mode> <pipe> <platform root> <service id>`: opens the pipe
// as the worker does and serves it; ends with 0 when the worker ended without error, else with
// 1 after the error's text on standard error.
uint32_t runWorkerChild(const std::vector<std::string>& args) {
  auto pipes = platform::NewLinuxNamedPipes(args[4]);
  auto end = OpenHelperPipe(*pipes, args[3], static_cast<uint32_t>(std::stoul(args[5])));
  if (!end) {
    platform::child_for_tests::Write(2, end.error().message() + "\n");
    return 3;
  }
  pipeSecureConn conn(std::move(*end));
  const std::string mode = args[2];
  scriptedSecureBackend script;
  base::Error err =
      runSecureRPC(conn, [&](const SecureConfig&) -> base::Result<std::unique_ptr<secureBackend>> {
        return std::unique_ptr<secureBackend>(std::make_unique<modeBackend>(script, mode));
      });
  if (!err) return 0;
  platform::child_for_tests::Write(2, err.message() + "\n");
  return 1;
}

class WorkerChildEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::vector<std::string> args = platform::child_for_tests::OwnArguments();
    if (args.size() != 6 || args[1] != kWorkerChildFlag) return;
    platform::child_for_tests::Exit(runWorkerChild(args));
  }
};

[[maybe_unused]] ::testing::Environment* const kWorkerChild =
    ::testing::AddGlobalTestEnvironment(new WorkerChildEnvironment);

const SecureConfig kConfig{
    .session_id = 1, .technician_name = "Zoé Martin", .device_name = "PC-ACCUEIL", .control = true};

SecureRequest op(std::string_view name) {
  SecureRequest req;
  req.op = std::string(name);
  return req;
}

class SecureRpcProcessTest : public ::testing::Test {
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

  // A worker child in `mode`, accepted and past its handshake.
  void startWorker(const std::string& mode) {
    auto pipe = NewHelperPipe(*pipes_, sid_);
    ASSERT_TRUE(pipe) << pipe.error().message();
    platform::StartRequest request;
    request.application = platform::OwnExecutableForTests();
    request.command_line = "child " + std::string(kWorkerChildFlag) + " " + mode + " " +
                           (*pipe)->Name + " " + platform::EscapeArg(dir_.path().string()) + " " +
                           std::to_string(::getpid());
    request.output = [this](std::string_view chunk) {
      std::lock_guard lock(mu_);
      output_.append(chunk);
    };
    auto started = processes_->Start(request);
    ASSERT_TRUE(started) << started.error().message();
    child_ = std::move(*started);
    auto accepted = (*pipe)->Accept(base::Background(), child_->Id());
    ASSERT_TRUE(accepted) << accepted.error().message();
    (*pipe)->Close();
    auto client =
        NewSecureWorkerClient(std::make_unique<pipeSecureConn>(std::move(*accepted)), kConfig);
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  uint32_t childCode() {
    auto code = child_->Wait(base::Background());
    EXPECT_TRUE(code) << code.error().message();
    EXPECT_FALSE(child_->WaitOutput(base::Background()));
    return code ? *code : 0xFFFFFFFFu;
  }

  std::string output() {
    std::lock_guard lock(mu_);
    return output_;
  }

  platform::TempDirForTests dir_;
  std::string sid_ = "S-1-5-18";
  std::shared_ptr<platform::NamedPipes> pipes_ = platform::NewLinuxNamedPipes(dir_.path());
  std::shared_ptr<platform::Processes> processes_ = platform::NewLinuxProcesses();
  std::unique_ptr<platform::Process> child_;
  std::unique_ptr<SecureWorkerClient> client_;
  std::mutex mu_;
  std::string output_;
};

TEST_F(SecureRpcProcessTest, AWorkerServesUntilTheServiceClosesItsPipe) {
  ASSERT_NO_FATAL_FAILURE(startWorker("serve"));
  auto status = client_->Call(base::Background(), op("status"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->epoch, 2u);
  auto capture = client_->Call(base::Background(), op("capture"));
  ASSERT_TRUE(capture) << capture.error().message();
  EXPECT_EQ(capture->frame, scriptedSecureBackend().frame);

  EXPECT_FALSE(client_->Close());
  EXPECT_EQ(childCode(), 1u);  // its read failed on the pipe's end
  EXPECT_THAT(
      output(),
      ::testing::EndsWith("\n" + platform::FromCode(platform::kErrorBrokenPipe).message() + "\n"));
}

TEST_F(SecureRpcProcessTest, AWorkerThatDiesFailsTheCallAndClosesTheClient) {
  ASSERT_NO_FATAL_FAILURE(startWorker("die"));
  auto capture = client_->Call(base::Background(), op("capture"));
  ASSERT_FALSE(capture);
  EXPECT_EQ(platform::CodeOf(capture.error()), platform::kErrorBrokenPipe)
      << capture.error().message();
  EXPECT_EQ(childCode(), kDiedCode);
  auto next = client_->Call(base::Background(), op("status"));
  ASSERT_FALSE(next);
  EXPECT_EQ(platform::CodeOf(next.error()), platform::kErrorOperationAborted);
}

TEST_F(SecureRpcProcessTest, ASlowWorkerFailsTheCallAtTheContextsDeadline) {
  ASSERT_NO_FATAL_FAILURE(startWorker("slow"));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 200ms);
  auto capture = client_->Call(ctx, op("capture"));
  cancel();
  ASSERT_FALSE(capture);
  // The client gave up on the worker, which is still busy: the service ends it.
  auto next = client_->Call(base::Background(), op("status"));
  EXPECT_FALSE(next);
  EXPECT_FALSE(child_->Terminate(1));
  EXPECT_EQ(childCode(), 1u);
}

}  // namespace
}  // namespace vls::session
#endif
