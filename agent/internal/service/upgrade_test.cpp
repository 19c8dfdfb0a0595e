// Upgrade on fakes: the service manager starts "the installed program" by reading it and, when
// asked, writing the health record a connected service would write.
#include <gtest/gtest.h>

#include <set>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/fake/fake_file_protection.hpp"
#include "agent/internal/platform/fake/fake_named_mutexes.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_this_process.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/service/backups.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/service/names.hpp"
#include "agent/internal/service/uninstall_entry.hpp"
#include "agent/internal/version/version.hpp"
#include "base/clock.hpp"

namespace vls::service {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAgentId = "agt-upgrade-1";
// Must be a version that validateUpgradeVersion lets version::kProgram replace, or the tests would
// stop at that check.
constexpr const char* kPreviousVersion = "0.0.1";

// An unreadable file gives an empty text, which matches neither program's content, so the
// comparison fails instead of the read.
std::string ReadAll(const fs::path& path) {
  base::Result<std::string> text = config::ReadFile(path);
  return text ? *text : std::string();
}

// One service, stopped or running; each start records the installed program's content then.
class ProgramServiceManager final : public platform::ServiceManager {
 public:
  ProgramServiceManager(fs::path program, config::Paths paths)
      : program_(std::move(program)), paths_(std::move(paths)) {}

  std::vector<std::string> started;  // the program's content at each start
  // Begins as true so that the upgrade has a service to stop.
  bool running = true;

  base::Error Start(const std::string&, const std::vector<std::string>&) override {
    // Read at the moment of the start, so the list shows which file was in place each time and in
    // what order.
    std::string content = ReadAll(program_);
    started.push_back(content);
    running = true;
    // The new program proves healthy; the old one never needs to.
    if (content == "new program") {
      // The record carries the version and agent id that Upgrade passes to waitHealthy.
      config::Health health;
      health.version = version::kProgram;
      health.agent_id = kAgentId;
      health.status = "connected";
      // Upgrade reads its start time before calling Start, so this time is not expected to be
      // older than that one.
      health.updated_at = base::SystemClock().Now();
      health.connected_at = health.updated_at;
      if (base::Error err = config::SaveHealth(paths_, health)) return err;
    }
    return {};
  }
  base::Result<platform::ServiceStatus> Control(const std::string&, uint32_t control, uint32_t,
                                                uint32_t) override {
    if (control != platform::ServiceControl::kStop) return base::Fail(platform::ErrNotSupported);
    // stopAndWait then queries again, sees "stopped" and treats this refusal as success.
    if (!running) return base::Fail(platform::ErrServiceNotActive);
    running = false;
    // Answering "stopped" at once keeps stopAndWait out of its polling loop, so the tests do not
    // sleep there.
    return platform::ServiceStatus{.state = platform::ServiceState::kStopped};
  }
  base::Result<platform::ServiceStatus> Query(const std::string&) override {
    // The process id stays at its default. The fixture sets no process service, which stopAndWait
    // would need for an id other than 0.
    return platform::ServiceStatus{.state = running ? platform::ServiceState::kRunning
                                                    : platform::ServiceState::kStopped};
  }
  // Upgrade looks only at whether this succeeds, not at the configuration.
  base::Result<platform::ServiceConfig> QueryConfig(const std::string&) override {
    return platform::ServiceConfig{.image = program_};
  }
  // Upgrade uses none of the calls that refuse below or here; one added to it would surface as an
  // error in these tests.
  base::Error Create(const std::string&, const platform::ServiceConfig&) override {
    return platform::ErrNotSupported;
  }
  base::Error Configure(const std::string&, const platform::ServiceConfig&) override {
    return platform::ErrNotSupported;
  }
  base::Error SetRecovery(const std::string&, const platform::ServiceRecovery&) override {
    return platform::ErrNotSupported;
  }
  base::Result<platform::ServiceRecovery> QueryRecovery(const std::string&) override {
    return base::Fail(platform::ErrNotSupported);
  }
  base::Error Delete(const std::string&) override { return platform::ErrNotSupported; }

 private:
  fs::path program_;
  config::Paths paths_;
};

// An enrolled installation of the previous version, and the new program beside it.
class UpgradeTest : public ::testing::Test {
 protected:
  // The environment comes first, because the data paths and the program path are both derived from
  // it; the service manager comes after them, because it keeps copies of both.
  void SetUp() override {
    auto environment = std::make_shared<platform::FakeEnvironment>();
    // Both base folders lie in the temporary directory, away from the machine's real ones.
    environment->Set("ProgramData", (dir_.path() / "ProgramData").string());
    environment->Set("ProgramFiles", (dir_.path() / "Program Files").string());
    system_.environment = environment;
    paths_ = config::ServicePaths(*environment);
    system_.registry = registry_;
    system_.named_mutexes = std::make_shared<platform::FakeNamedMutexes>();
    system_.file_protection = std::make_shared<platform::FakeFileProtection>();
    // The running program is "new.exe", not the installed file, since Upgrade refuses to replace a
    // program with itself.
    system_.this_process = std::make_shared<platform::FakeThisProcess>(dir_.path() / "new.exe");
    program_ = InstalledProgram(system_);
    services_ = std::make_shared<ProgramServiceManager>(program_, paths_);
    system_.service_manager = services_;

    platform::WriteFileForTests(program_, "old program");
    platform::WriteFileForTests(dir_.path() / "new.exe", "new program");
    // An error converts to true, so ASSERT_FALSE means that the write succeeded. This entry is
    // where Upgrade finds the previous version.
    ASSERT_FALSE(registerUninstallVersion(system_, program_, kPreviousVersion));
    // Upgrade loads the configuration and the state before it touches the program; without either
    // it would return early.
    ASSERT_FALSE(config::SaveConfig(paths_, {.server_url = "https://gateway.example",
                                             .server_ca_pem = config::testing::NewCAPem("ca")}));
    ASSERT_FALSE(config::SaveState(
        paths_,
        {.agent_id = kAgentId, .status = "ACTIVE", .key_name = "VelistoAgent-0123456789abcdef"}));
  }

  // The iterator throws if the folder is missing, so this is for use after something has created
  // it.
  std::set<std::string> Backups() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(paths_.Base / kBackupsFolder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Declared first, so it is destroyed after the members that refer to paths in it.
  platform::TempDirForTests dir_;
  std::shared_ptr<platform::FakeRegistry> registry_ = std::make_shared<platform::FakeRegistry>();
  platform::System system_;
  config::Paths paths_;
  fs::path program_;
  std::shared_ptr<ProgramServiceManager> services_;
};

TEST_F(UpgradeTest, AConfirmedUpgradeRegistersTheNewVersion) {
  MaintenanceResult result;
  // The expected version must equal version::kProgram, or Upgrade refuses before the backup.
  base::Error err = Upgrade(system_, base::Background(), version::kProgram, result);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.rolled_back);
  EXPECT_EQ(ReadAll(program_), "new program");
  EXPECT_EQ(InstalledVersion(system_), version::kProgram);
}

TEST_F(UpgradeTest, AFailedUninstallEntryWriteAfterTheConfirmationRollsBack) {
  // Set after SetUp, whose own entry write has to succeed. Upgrade writes values only after the
  // health check, so the failure comes when the new program is already running.
  registry_->FailOn(platform::FakeRegistry::Op::kSetValue, platform::RootKey::kLocalMachine,
                    kUninstallKey, platform::ErrAccessDenied);
  MaintenanceResult result;
  base::Error err = Upgrade(system_, base::Background(), version::kProgram, result);
  ASSERT_TRUE(err);
  EXPECT_FALSE(result.success);
  // The flag is set before the rollback writes the entry, so it holds even if that write is
  // refused too.
  EXPECT_TRUE(result.rolled_back);
  EXPECT_EQ(result.error, err.message());
  // The cause has to remain in the joined error text, not just the fact of a failure.
  EXPECT_NE(result.error.find(platform::ErrAccessDenied.message()), std::string::npos);
  EXPECT_EQ(ReadAll(program_), "old program");
  // Two starts in this order show that the new program did run before the old one was put back.
  EXPECT_EQ(services_->started, (std::vector<std::string>{"new program", "old program"}));
  EXPECT_TRUE(services_->running);
}

TEST_F(UpgradeTest, EveryEarlierBackupStays) {
  const std::set<std::string> earlier = {
      "vls-agent-20240101T000000.000000000.exe", "vls-agent-20250101T000000.000000000.exe",
      "vls-agent-20260101T000000.000000000.exe", "vls-agent-20260601T000000.000000000.exe"};
  for (const std::string& name : earlier) {
    // Written before the upgrade, so the backups folder already exists when Upgrade asks for it.
    platform::WriteFileForTests(paths_.Base / kBackupsFolder / name, "earlier program");
  }
  MaintenanceResult result;
  ASSERT_FALSE(Upgrade(system_, base::Background(), version::kProgram, result));
  std::set<std::string> left = Backups();
  // Four earlier files and the one backup of this upgrade make five.
  EXPECT_EQ(left.size(), earlier.size() + 1);
  // Checked by name as well, since the count alone would not show which files stayed.
  for (const std::string& name : earlier) EXPECT_TRUE(left.count(name)) << name;
}

}  // namespace
}  // namespace vls::service
