#include "agent/internal/platform/linux/services_linux.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/linux/environment_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/suites/services_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/context.hpp"

namespace vls::platform {
namespace {

using namespace std::chrono_literals;

// The service image of these tests: this test binary, run by the manager with a filter that
// selects the disabled test below. It records every control it receives in
// <root>/controls.log and stops with exit code 7.
TEST(ServiceImageForTests, DISABLED_Run) {
  if (!std::getenv("VLS_SERVICE_NAME")) GTEST_SKIP();
  auto environment = NewLinuxEnvironment();
  std::filesystem::path root = PlatformRoot(*environment);
  auto dispatcher = NewLinuxServiceDispatcher(root);
  ASSERT_TRUE(dispatcher->IsService().value_or(false));
  RecordingServiceHandler handler(root / "controls.log");
  EXPECT_FALSE(dispatcher->Run("Recorder", handler));
}

std::filesystem::path OwnImage() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The image finds its log under the root that its environment names (<root>/controls.log) and
// runs as "Recorder", the name of every case's service here.
ServiceConfig RecorderConfig(const std::string&, const std::filesystem::path&) {
  ServiceConfig config;
  config.display_name = "Enregistreur";
  config.image = OwnImage();
  config.arguments = {"--gtest_filter=ServiceImageForTests.DISABLED_Run",
                      "--gtest_also_run_disabled_tests"};
  config.start_type = ServiceStartType::kAutomatic;
  return config;
}

INSTANTIATE_TEST_SUITE_P(Linux, ServicesSuite,
                         ::testing::Values(ServicesBackend{
                             "Linux",
                             [](const std::filesystem::path& root) {
                               return NewLinuxServiceManager(root, NewLinuxProcesses());
                             },
                             [](const std::filesystem::path& root) {
                               return NewLinuxServiceDispatcher(root);
                             },
                             [] { return std::string("Recorder"); }, RecorderConfig}),
                         [](const auto& info) { return info.param.name; });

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

// Standing in for the system as well, the manager delivers the notifications that only the
// system sends on Windows.
TEST_F(ServicesLinuxTest, ManagerDeliversTheSystemsNotifications) {
  ASSERT_FALSE(manager_->Create("Recorder", RecorderConfig("Recorder", {})));
  ASSERT_FALSE(manager_->Start("Recorder", {"un", "deux"}));
  ASSERT_TRUE(WaitFor(ServiceState::kRunning));

  EXPECT_TRUE(manager_->Control("Recorder", ServiceControl::kSessionChange, kWtsSessionLogon, 3));
  EXPECT_TRUE(
      manager_->Control("Recorder", ServiceControl::kPowerEvent, kPowerBroadcastResumeAutomatic));
  // Shutdown was not accepted by this handler.
  EXPECT_TRUE(base::Is(manager_->Control("Recorder", ServiceControl::kShutdown).error(),
                       ErrInvalidServiceControl));
  ASSERT_TRUE(manager_->Control("Recorder", ServiceControl::kStop));

  ASSERT_TRUE(WaitFor(ServiceState::kStopped));
  EXPECT_EQ(ReadServiceLogForTests(dir_.path() / "controls.log"),
            "args Recorder un deux\n14 5 3\n13 18 0\n1 0 0\n");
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

}  // namespace
}  // namespace vls::platform
