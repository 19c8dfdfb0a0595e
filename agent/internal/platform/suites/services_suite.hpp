// The cases every ServiceManager and ServiceDispatcher backend passes. A backend's test file
// includes this header, runs them with its own backend
// (INSTANTIATE_TEST_SUITE_P(Name, ServicesSuite, Values(backend))) and defines the test
// ServiceImageForTests.DISABLED_Run, which its recorder registration selects: the service
// process then runs a RecordingServiceHandler writing to the log the registration names.
//
// Each case registers one service under the name its backend gives and removes it at its end,
// so a run on a real machine leaves no service behind.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/internal/platform/services.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct ServicesBackend {
  std::string name;  // the instantiation's label
  // A manager; a backend that keeps its registrations in files puts them under `root`, a fresh
  // folder for each case.
  std::shared_ptr<ServiceManager> (*manager)(const std::filesystem::path& root);
  // The dispatcher of this process, which no manager started.
  std::shared_ptr<ServiceDispatcher> (*dispatcher)(const std::filesystem::path& root);
  // The name of a case's service: unique on a system whose manager every process shares.
  std::string (*service_name)();
  // The registration that runs this test binary as the service `name` with a
  // RecordingServiceHandler that writes to `log`.
  ServiceConfig (*recorder)(const std::string& name, const std::filesystem::path& log);
};

inline void PrintTo(const ServicesBackend& backend, std::ostream* out) { *out << backend.name; }

// The handler of the service image: records its arguments and every control it receives in
// `log`, and stops with exit code 7.
class RecordingServiceHandler final : public ServiceHandler {
 public:
  explicit RecordingServiceHandler(std::filesystem::path log) : log_(std::move(log)) {}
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

inline std::string ReadServiceLogForTests(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServicesSuite : public ::testing::TestWithParam<ServicesBackend> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    manager_ = GetParam().manager(dir_.path());
    name_ = GetParam().service_name();
  }

  void TearDown() override {
    if (!manager_ || !manager_->Query(name_)) return;
    (void)manager_->Control(name_, ServiceControl::kStop);
    (void)WaitFor(ServiceState::kStopped);
    (void)manager_->Delete(name_);
  }

  base::Result<ServiceStatus> WaitFor(ServiceState state) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
    auto status = WaitForServiceState(*manager_, ctx, name_, state);
    cancel();
    return status;
  }

  // Starts the case's service. Wine's manager starts one service at a time and gives up after
  // 3 s of waiting for the start before (ERROR_SERVICE_DATABASE_LOCKED), which cases running
  // side by side reach: the start is then asked again.
  base::Error Start(const std::vector<std::string>& arguments = {}) {
    constexpr uint32_t kErrorServiceDatabaseLocked = 1055;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
    for (;;) {
      base::Error err = manager_->Start(name_, arguments);
      if (CodeOf(err) != kErrorServiceDatabaseLocked ||
          base::Sleep(ctx, base::SystemClock(), std::chrono::milliseconds(100))) {
        cancel();
        return err;
      }
    }
  }

  std::filesystem::path Log() const { return dir_.path() / "controls.log"; }
  ServiceConfig RecorderConfig() const { return GetParam().recorder(name_, Log()); }

  static uint32_t OwnProcessId() {
#ifdef _WIN32
    return static_cast<uint32_t>(_getpid());
#else
    return static_cast<uint32_t>(::getpid());
#endif
  }

  TempDirForTests dir_;
  std::shared_ptr<ServiceManager> manager_;
  std::string name_;
};

TEST_P(ServicesSuite, RegistrationRoundTripsAndNamesAreUnique) {
  EXPECT_TRUE(base::Is(manager_->Query(name_).error(), ErrServiceDoesNotExist));
  ASSERT_FALSE(manager_->Create(name_, RecorderConfig()));
  EXPECT_TRUE(base::Is(manager_->Create(name_, RecorderConfig()), ErrServiceExists));
  EXPECT_EQ(manager_->QueryConfig(name_).value(), RecorderConfig());

  ServiceConfig changed = RecorderConfig();
  changed.start_type = ServiceStartType::kDisabled;
  ASSERT_FALSE(manager_->Configure(name_, changed));
  EXPECT_TRUE(base::Is(Start(), ErrServiceDisabled));

  auto status = manager_->Query(name_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::kStopped);
  ASSERT_FALSE(manager_->Delete(name_));
  EXPECT_TRUE(base::Is(manager_->QueryConfig(name_).error(), ErrServiceDoesNotExist));
  EXPECT_TRUE(base::Is(manager_->Delete(name_), ErrServiceDoesNotExist));
}

TEST_P(ServicesSuite, ConfigurationReplacesEveryFieldItHolds) {
  ASSERT_FALSE(manager_->Create(name_, RecorderConfig()));
  ServiceConfig changed;
  changed.display_name = RecorderConfig().display_name + " modifié";
  changed.image = RecorderConfig().image;
  changed.arguments = {"un argument", "deux\"guillemets", ""};
  changed.start_type = ServiceStartType::kAutomatic;
  changed.description = "Décrit « ainsi »";
  ASSERT_FALSE(manager_->Configure(name_, changed));
  EXPECT_EQ(manager_->QueryConfig(name_).value(), changed);

  // An empty description removes the one there was.
  changed.description.clear();
  ASSERT_FALSE(manager_->Configure(name_, changed));
  EXPECT_EQ(manager_->QueryConfig(name_).value(), changed);
}

TEST_P(ServicesSuite, SidTypeIsSetAtCreationAndByConfiguration) {
  ServiceConfig config = RecorderConfig();
  config.sid_type = ServiceSidType::kUnrestricted;
  base::Error created = manager_->Create(name_, config);
  if (CodeOf(created) == 124u) {  // ERROR_INVALID_LEVEL
    GTEST_SKIP() << "this system's service manager gives services no SID of their own (Wine's "
                    "refuses SERVICE_CONFIG_SERVICE_SID_INFO: ERROR_INVALID_LEVEL)";
  }
  ASSERT_FALSE(created) << created.message();
  EXPECT_EQ(manager_->QueryConfig(name_).value(), config);

  for (ServiceSidType type : {ServiceSidType::kRestricted, ServiceSidType::kNone}) {
    config.sid_type = type;
    ASSERT_FALSE(manager_->Configure(name_, config));
    EXPECT_EQ(manager_->QueryConfig(name_).value(), config) << static_cast<uint32_t>(type);
  }
}

TEST_P(ServicesSuite, RecoveryActionsRoundTrip) {
  ASSERT_FALSE(manager_->Create(name_, RecorderConfig()));
  ServiceRecovery recovery{std::chrono::hours(24),
                           {{RecoveryAction::Type::kRestart, std::chrono::seconds(60)},
                            {RecoveryAction::Type::kRestart, std::chrono::seconds(60)},
                            {RecoveryAction::Type::kNone, std::chrono::seconds(0)}}};
  ASSERT_FALSE(manager_->SetRecovery(name_, recovery));
  auto stored = manager_->QueryRecovery(name_);
  if (!stored && CodeOf(stored.error()) == 124u) {  // ERROR_INVALID_LEVEL
    GTEST_SKIP() << "this system's service manager keeps no failure actions (Wine's accepts "
                    "them and cannot give them back: ERROR_INVALID_LEVEL)";
  }
  EXPECT_EQ(stored.value(), recovery);

  ASSERT_FALSE(manager_->SetRecovery(name_, ServiceRecovery{}));
  EXPECT_EQ(manager_->QueryRecovery(name_).value(), ServiceRecovery{});
}

TEST_P(ServicesSuite, StartedServiceTakesControlsAndStopsWithItsExitCode) {
  ASSERT_FALSE(manager_->Create(name_, RecorderConfig()));
  ASSERT_FALSE(Start({"un", "deux"}));
  auto running = WaitFor(ServiceState::kRunning);
  ASSERT_TRUE(running) << running.error().message();
  EXPECT_NE(running->process_id, 0u);
  EXPECT_NE(running->process_id, OwnProcessId());
  EXPECT_TRUE(base::Is(Start(), ErrServiceAlreadyRunning));

  auto interrogated = manager_->Control(name_, ServiceControl::kInterrogate);
  ASSERT_TRUE(interrogated) << interrogated.error().message();
  EXPECT_EQ(interrogated->state, ServiceState::kRunning);
  EXPECT_EQ(interrogated->process_id, running->process_id);
  auto stop = manager_->Control(name_, ServiceControl::kStop);
  ASSERT_TRUE(stop) << stop.error().message();
  // The status once the handler took the control: on Windows the handler may already have
  // reported its stop by the time the manager answers.
  EXPECT_TRUE(stop->state == ServiceState::kRunning || stop->state == ServiceState::kStopPending)
      << static_cast<uint32_t>(stop->state);

  auto stopped = WaitFor(ServiceState::kStopped);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->win32_exit_code, 7u);
  EXPECT_EQ(stopped->process_id, 0u);
  EXPECT_TRUE(
      base::Is(manager_->Control(name_, ServiceControl::kStop).error(), ErrServiceNotActive));
  EXPECT_EQ(ReadServiceLogForTests(Log()), "args " + name_ + " un deux\n4 0 0\n1 0 0\n");
}

TEST_P(ServicesSuite, DeleteOfARunningServiceWaitsForItsStop) {
  ASSERT_FALSE(manager_->Create(name_, RecorderConfig()));
  ASSERT_FALSE(Start());
  ASSERT_TRUE(WaitFor(ServiceState::kRunning));
  ASSERT_FALSE(manager_->Delete(name_));
  EXPECT_TRUE(base::Is(manager_->Delete(name_), ErrServiceMarkedForDelete));
  EXPECT_TRUE(base::Is(manager_->Configure(name_, RecorderConfig()), ErrServiceMarkedForDelete));
  base::Error start = Start();
  const bool started_anyway = base::Is(start, ErrServiceAlreadyRunning);
  if (!started_anyway) {
    EXPECT_TRUE(base::Is(start, ErrServiceMarkedForDelete));
  }
  ASSERT_TRUE(manager_->Control(name_, ServiceControl::kStop));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  while (manager_->Query(name_)) {
    ASSERT_FALSE(base::Sleep(ctx, base::SystemClock(), std::chrono::milliseconds(20)));
  }
  cancel();
  EXPECT_TRUE(base::Is(manager_->Query(name_).error(), ErrServiceDoesNotExist));
  if (started_anyway) {
    GTEST_SKIP() << "this system's service manager answers a start of a running service marked "
                    "for deletion with ERROR_SERVICE_ALREADY_RUNNING, as Wine's does, not "
                    "ERROR_SERVICE_MARKED_FOR_DELETE";
  }
}

TEST_P(ServicesSuite, ServiceThatIsNotThereOrNotRunningRefusesEveryCall) {
  const ServiceConfig config = RecorderConfig();
  struct Case {
    const char* call;
    std::function<base::Error(ServiceManager&, const std::string&)> run;
  };
  const std::vector<Case> calls = {
      {"Configure",
       [&](ServiceManager& m, const std::string& n) { return m.Configure(n, config); }},
      {"QueryConfig",
       [](ServiceManager& m, const std::string& n) { return base::ErrorOf(m.QueryConfig(n)); }},
      {"SetRecovery", [](ServiceManager& m, const std::string& n) { return m.SetRecovery(n, {}); }},
      {"QueryRecovery",
       [](ServiceManager& m, const std::string& n) { return base::ErrorOf(m.QueryRecovery(n)); }},
      {"Start", [](ServiceManager& m, const std::string& n) { return m.Start(n); }},
      {"Control",
       [](ServiceManager& m, const std::string& n) {
         return base::ErrorOf(m.Control(n, ServiceControl::kStop));
       }},
      {"Query", [](ServiceManager& m, const std::string& n) { return base::ErrorOf(m.Query(n)); }},
      {"Delete", [](ServiceManager& m, const std::string& n) { return m.Delete(n); }},
  };
  for (const Case& c : calls) {
    EXPECT_TRUE(base::Is(c.run(*manager_, name_), ErrServiceDoesNotExist)) << c.call;
  }

  ASSERT_FALSE(manager_->Create(name_, config));
  for (uint32_t control : {ServiceControl::kStop, ServiceControl::kInterrogate}) {
    EXPECT_TRUE(base::Is(manager_->Control(name_, control).error(), ErrServiceNotActive))
        << control;
  }
}

TEST_P(ServicesSuite, ProcessNotStartedByTheManagerIsNoService) {
  auto dispatcher = GetParam().dispatcher(dir_.path());
  EXPECT_FALSE(dispatcher->IsService().value_or(true));
  RecordingServiceHandler handler(dir_.path() / "unused.log");
  EXPECT_TRUE(base::Is(dispatcher->Run(name_, handler), ErrFailedServiceControllerConnect));
}

}  // namespace vls::platform
