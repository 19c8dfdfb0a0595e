#include "agent/internal/platform/linux/services_linux.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/linux/environment_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/context.hpp"

namespace vls::platform {
namespace {

using namespace std::chrono_literals;

// The service image of these tests: this test binary, run by the manager with a filter that
// selects the disabled test below. It records every control it receives in
// <root>/controls.log and stops with exit code 7.
class RecordingHandler final : public ServiceHandler {
 public:
  explicit RecordingHandler(std::filesystem::path log) : log_(std::move(log)) {}
  Exit Execute(const std::vector<std::string>& arguments,
               base::Queue<ServiceChangeRequest>& requests, ServiceStatusSink& status) override {
    Append("args");
    for (const std::string& a : arguments) Append(" " + a);
    Append("\n");
    ServiceStatus running;
    running.state = ServiceState::kRunning;
    running.accepted_controls =
        ServiceAccept::kStop | ServiceAccept::kPowerEvent | ServiceAccept::kSessionChange;
    status.Report(running);
    for (;;) {
      auto request = requests.Receive(base::Background());
      if (!request) return {false, 1};
      Append(std::to_string(request->control) + " " + std::to_string(request->event_type) + " " +
             std::to_string(request->session_id) + "\n");
      if (request->control == ServiceControl::kStop) {
        ServiceStatus stopping;
        stopping.state = ServiceState::kStopPending;
        status.Report(stopping);
        return {false, 7};
      }
    }
  }

 private:
  void Append(const std::string& text) {
    std::ofstream out(log_, std::ios::app);
    out << text;
  }
  std::filesystem::path log_;
};

TEST(ServiceImageForTests, DISABLED_Run) {
  if (!std::getenv("VLS_SERVICE_NAME")) GTEST_SKIP();
  auto environment = NewLinuxEnvironment();
  std::filesystem::path root = PlatformRoot(*environment);
  auto dispatcher = NewLinuxServiceDispatcher(root);
  ASSERT_TRUE(dispatcher->IsService().value_or(false));
  RecordingHandler handler(root / "controls.log");
  EXPECT_FALSE(dispatcher->Run("Recorder", handler));
}

std::filesystem::path OwnImage() { return std::filesystem::read_symlink("/proc/self/exe"); }

ServiceConfig RecorderConfig() {
  ServiceConfig config;
  config.display_name = "Enregistreur";
  config.image = OwnImage();
  config.arguments = {"--gtest_filter=ServiceImageForTests.DISABLED_Run",
                      "--gtest_also_run_disabled_tests"};
  config.start_type = ServiceStartType::kAutomatic;
  return config;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServicesLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    manager_ = NewLinuxServiceManager(dir_.path(), NewLinuxProcesses());
  }
  base::Result<ServiceStatus> WaitFor(ServiceState state) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
    auto status = WaitForServiceState(*manager_, ctx, "Recorder", state);
    cancel();
    return status;
  }

  TempDirForTests dir_;
  std::shared_ptr<ServiceManager> manager_;
};

TEST_F(ServicesLinuxTest, RegistrationRoundTripsAndNamesAreUnique) {
  EXPECT_TRUE(base::Is(manager_->Query("Recorder").error(), ErrServiceDoesNotExist));
  ASSERT_FALSE(manager_->Create("Recorder", RecorderConfig()));
  EXPECT_TRUE(base::Is(manager_->Create("Recorder", RecorderConfig()), ErrServiceExists));
  EXPECT_EQ(manager_->QueryConfig("Recorder").value(), RecorderConfig());

  ServiceRecovery recovery{24h,
                           {{RecoveryAction::Type::kRestart, 60s},
                            {RecoveryAction::Type::kRestart, 60s},
                            {RecoveryAction::Type::kNone, 0s}}};
  ASSERT_FALSE(manager_->SetRecovery("Recorder", recovery));
  EXPECT_EQ(manager_->QueryRecovery("Recorder").value(), recovery);

  ServiceConfig changed = RecorderConfig();
  changed.start_type = ServiceStartType::kDisabled;
  ASSERT_FALSE(manager_->Configure("Recorder", changed));
  EXPECT_TRUE(base::Is(manager_->Start("Recorder"), ErrServiceDisabled));

  auto status = manager_->Query("Recorder");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::kStopped);
  ASSERT_FALSE(manager_->Delete("Recorder"));
  EXPECT_TRUE(base::Is(manager_->QueryConfig("Recorder").error(), ErrServiceDoesNotExist));
  EXPECT_TRUE(base::Is(manager_->Delete("Recorder"), ErrServiceDoesNotExist));
}

TEST_F(ServicesLinuxTest, StartedServiceTakesControlsAndStopsWithItsExitCode) {
  ASSERT_FALSE(manager_->Create("Recorder", RecorderConfig()));
  ASSERT_FALSE(manager_->Start("Recorder", {"un", "deux"}));
  auto running = WaitFor(ServiceState::kRunning);
  ASSERT_TRUE(running) << running.error().message();
  EXPECT_NE(running->process_id, 0u);
  EXPECT_NE(running->process_id, static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(base::Is(manager_->Start("Recorder"), ErrServiceAlreadyRunning));

  EXPECT_TRUE(manager_->Control("Recorder", ServiceControl::kSessionChange, kWtsSessionLogon, 3));
  EXPECT_TRUE(
      manager_->Control("Recorder", ServiceControl::kPowerEvent, kPowerBroadcastResumeAutomatic));
  // Shutdown was not accepted by this handler.
  EXPECT_TRUE(base::Is(manager_->Control("Recorder", ServiceControl::kShutdown).error(),
                       ErrInvalidServiceControl));
  auto stop = manager_->Control("Recorder", ServiceControl::kStop);
  ASSERT_TRUE(stop) << stop.error().message();
  EXPECT_EQ(stop->state, ServiceState::kRunning);

  auto stopped = WaitFor(ServiceState::kStopped);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->win32_exit_code, 7u);
  EXPECT_EQ(stopped->process_id, 0u);
  EXPECT_TRUE(
      base::Is(manager_->Control("Recorder", ServiceControl::kStop).error(), ErrServiceNotActive));
  EXPECT_EQ(ReadAll(dir_.path() / "controls.log"),
            "args Recorder un deux\n14 5 3\n13 18 0\n1 0 0\n");
}

TEST_F(ServicesLinuxTest, DeleteOfARunningServiceWaitsForItsStop) {
  ASSERT_FALSE(manager_->Create("Recorder", RecorderConfig()));
  ASSERT_FALSE(manager_->Start("Recorder"));
  ASSERT_TRUE(WaitFor(ServiceState::kRunning));
  ASSERT_FALSE(manager_->Delete("Recorder"));
  EXPECT_TRUE(base::Is(manager_->Start("Recorder"), ErrServiceMarkedForDelete));
  ASSERT_TRUE(manager_->Control("Recorder", ServiceControl::kStop));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
  while (manager_->Query("Recorder")) {
    ASSERT_FALSE(base::Sleep(ctx, base::SystemClock(), 20ms));
  }
  cancel();
  EXPECT_TRUE(base::Is(manager_->Query("Recorder").error(), ErrServiceDoesNotExist));
}

TEST_F(ServicesLinuxTest, ImageThatNeverDispatchesIsReportedAborted) {
  ServiceConfig config;
  config.display_name = "Vide";
  config.image = "/bin/true";
  ASSERT_FALSE(manager_->Create("Recorder", config));
  base::Error err = manager_->Start("Recorder");
  EXPECT_EQ(CodeOf(err), kErrorProcessAborted);
  auto status = manager_->Query("Recorder");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::kStopped);
  EXPECT_EQ(status->win32_exit_code, kErrorProcessAborted);
}

TEST_F(ServicesLinuxTest, ProcessNotStartedByTheManagerIsNoService) {
  auto dispatcher = NewLinuxServiceDispatcher(dir_.path());
  EXPECT_FALSE(dispatcher->IsService().value_or(true));
  RecordingHandler handler(dir_.path() / "unused.log");
  EXPECT_TRUE(base::Is(dispatcher->Run("Recorder", handler), ErrFailedServiceControllerConnect));
}

}  // namespace
}  // namespace vls::platform
