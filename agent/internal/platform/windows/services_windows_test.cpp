#include "agent/internal/platform/windows/services_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/suites/services_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/service_dispatcher_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "base/random.hpp"

namespace vls::platform {
namespace {

constexpr std::string_view kNameArgument = "--recorder-name=";
constexpr std::string_view kLogArgument = "--recorder-log=";

// The value of this process's argument `prefix`<value>, or nullopt.
std::optional<std::string> OwnArgument(std::string_view prefix) {
  for (const std::string& argument : SplitCommandLine(Narrow(GetCommandLineW()))) {
    if (argument.starts_with(prefix)) return argument.substr(prefix.size());
  }
  return std::nullopt;
}

// The service image of these tests: this test binary, started by the service control manager
// with a filter that selects this disabled test and the service's name and log as arguments.
TEST(ServiceImageForTests, DISABLED_Run) {
  auto dispatcher = NewWindowsServiceDispatcher();
  if (!dispatcher->IsService().value_or(false)) GTEST_SKIP() << "not started as a service";
  std::optional<std::string> name = OwnArgument(kNameArgument);
  std::optional<std::string> log = OwnArgument(kLogArgument);
  ASSERT_TRUE(name && log);
  RecordingServiceHandler handler(std::filesystem::path(Wide(*log)));
  EXPECT_FALSE(dispatcher->Run(*name, handler));
}

std::filesystem::path OwnImage() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return std::filesystem::path(path.substr(0, length));
    path.resize(path.size() * 2);
  }
}

// A name of the system-wide manager that no other case or run uses at the same time (random
// bytes of the system's own source: std::random_device repeats itself from process to process
// here).
std::string UniqueServiceName() { return "VlsAgentTests-" + base::RandomHex(8).value(); }

ServiceConfig RecorderConfig(const std::string& name, const std::filesystem::path& log) {
  ServiceConfig config;
  // Display names are unique too, across the whole manager.
  config.display_name = "Enregistreur " + name;
  config.image = OwnImage();
  config.arguments = {"--gtest_filter=ServiceImageForTests.DISABLED_Run",
                      "--gtest_also_run_disabled_tests", std::string(kNameArgument) + name,
                      std::string(kLogArgument) + Narrow(log.wstring())};
  config.start_type = ServiceStartType::kManual;
  return config;
}

const ServicesBackend kWindows{
    "Windows",
    [](const std::filesystem::path&) { return NewWindowsServiceManager(); },
    [](const std::filesystem::path&) { return NewWindowsServiceDispatcher(); },
    UniqueServiceName,
    RecorderConfig,
};

INSTANTIATE_TEST_SUITE_P(Windows, ServicesSuite, ::testing::Values(kWindows),
                         [](const auto& info) { return info.param.name; });

class ServicesWindowsTest : public ServicesSuite {};

// Shutdown, power events and session changes come from the system alone.
TEST_P(ServicesWindowsTest, ControlsOnlyTheSystemSendsAreRefused) {
  ASSERT_FALSE(manager_->Create(name_, RecorderConfig()));
  ASSERT_FALSE(Start());
  ASSERT_TRUE(WaitFor(ServiceState::kRunning));
  for (uint32_t control :
       {ServiceControl::kShutdown, ServiceControl::kPowerEvent, ServiceControl::kSessionChange}) {
    EXPECT_TRUE(base::Is(manager_->Control(name_, control, 1, 2).error(), ErrInvalidParameter))
        << control;
  }
  ASSERT_TRUE(manager_->Control(name_, ServiceControl::kStop));
  ASSERT_TRUE(WaitFor(ServiceState::kStopped));
  EXPECT_EQ(ReadServiceLogForTests(Log()), "args " + name_ + "\n1 0 0\n");
}

TEST_P(ServicesWindowsTest, ImageThatNeverDispatchesDoesNotStart) {
  ServiceConfig config = RecorderConfig();
  config.arguments = {"--gtest_filter=NoSuchTest"};
  ASSERT_FALSE(manager_->Create(name_, config));
  base::Error err = Start();
  // Whether the system notices the end of the process or gives up waiting for its dispatcher.
  EXPECT_TRUE(CodeOf(err) == kErrorServiceRequestTimeout || CodeOf(err) == kErrorProcessAborted)
      << (err ? err.message() : "no error");
  auto status = manager_->Query(name_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::kStopped);
  EXPECT_EQ(status->process_id, 0u);
}

TEST_P(ServicesWindowsTest, ImagePathIsOneCommandLine) {
  ServiceConfig config = RecorderConfig();
  config.image = std::filesystem::path(L"C:\\Program Files\\VlsAgentTests\\absent é.exe");
  config.arguments = {"a b", "c\\\"d"};
  ASSERT_FALSE(manager_->Create(name_, config));
  EXPECT_EQ(manager_->QueryConfig(name_).value(), config);
  // A missing image is the start's own error.
  EXPECT_TRUE(base::Is(Start(), ErrNotExist));
}

INSTANTIATE_TEST_SUITE_P(Windows, ServicesWindowsTest, ::testing::Values(kWindows),
                         [](const auto& info) { return info.param.name; });

TEST(ServiceChangeRequests, CarryTheirEventAndTheSessionOfASessionChange) {
  WTSSESSION_NOTIFICATION session{sizeof(WTSSESSION_NOTIFICATION), 3};
  struct Case {
    DWORD control;
    DWORD event_type;
    const void* event_data;
    ServiceChangeRequest want;
  };
  const std::vector<Case> cases = {
      {SERVICE_CONTROL_STOP, 0, nullptr, {ServiceControl::kStop, 0, 0, {}}},
      {SERVICE_CONTROL_SESSIONCHANGE,
       WTS_SESSION_LOGON,
       &session,
       {ServiceControl::kSessionChange, kWtsSessionLogon, 3, {}}},
      {SERVICE_CONTROL_SESSIONCHANGE,
       WTS_SESSION_LOCK,
       nullptr,
       {ServiceControl::kSessionChange, kWtsSessionLock, 0, {}}},
      {SERVICE_CONTROL_POWEREVENT,
       PBT_APMRESUMEAUTOMATIC,
       nullptr,
       {ServiceControl::kPowerEvent, kPowerBroadcastResumeAutomatic, 0, {}}},
  };
  for (const Case& c : cases) {
    ServiceChangeRequest got = detail::ChangeRequestOf(c.control, c.event_type, c.event_data);
    EXPECT_EQ(got.control, c.want.control);
    EXPECT_EQ(got.event_type, c.want.event_type) << c.control;
    EXPECT_EQ(got.session_id, c.want.session_id) << c.control;
  }
}

}  // namespace
}  // namespace vls::platform
