// The dispatch by type under the local policy floor, with the executors as hooks.
#include "agent/internal/core/commands/platform_commands.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/policy/local_floor.hpp"

namespace vls::core {
namespace {

using platform::KeyAccess;
using platform::RootKey;

// The command id is fixed, and the issuer has a default so that only the tests about the
// technician's name need to pass one.
agentv1::AgentCommand command(std::string type, std::string issuedBy = "Alice") {
  agentv1::AgentCommand c;
  c.set_command_id("id-1");
  c.set_type(std::move(type));
  c.set_issued_by(std::move(issuedBy));
  return c;
}

// What a fake executor returns, to see that it was reached.
cmdOutcome marker(std::string what) { return succeeded(std::move(what)); }

// Fills the dispatcher's dependencies with hooks that either return a recognisable text or record
// their arguments in the members below. GoogleTest builds a new fixture for each test, so
// counters, recorded requests and switches do not carry over from one test to the next.
class PlatformCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // folder for its registry.
    ASSERT_FALSE(temp_.path().empty());
    deps_.registry = platform::NewSystemForTests(temp_.path()).registry;
    // Scripts stop at the commands folder: enough to see that runScript was reached.
    deps_.scripts.scriptDir = [this]() -> base::Result<std::filesystem::path> {
      scriptDirCalls_++;
      return base::Fail(base::New("pas de dossier"));
    };
    // Records the request in place of restarting anything. The text of the returned pair becomes
    // the outcome's output, and the empty error makes it a success.
    deps_.reboot = [this](const base::Context&, const rebootProgress&, const rebootRequest& r) {
      reboots_.push_back(r);
      return std::pair<std::string, base::Error>("journal", base::Error());
    };
    executors_.updateSoftware = [](const base::Context&, const protocol::SoftwareUpdateParams&) {
      return marker("update");
    };
    executors_.installSoftware = [](const base::Context&, const protocol::SoftwareInstallParams&) {
      return marker("install");
    };
    executors_.uninstallSoftware = [](const base::Context&,
                                      const protocol::SoftwareUninstallParams&) {
      return marker("uninstall");
    };
    // The hook reads the member when it is called, so a test may change windowsUpdates_ after
    // SetUp and still have the scan return it.
    executors_.scanUpdates = [this](const base::Context&) { return windowsUpdates_; };
    executors_.describeUpdates = [](const agentv1::WindowsUpdates& u) {
      return std::to_string(u.pending_size()) + " mise(s) à jour";
    };
    executors_.scanSoftware = [this](const base::Context&) { return softwareUpdates_; };
    executors_.describeSoftwareUpdates = [](const agentv1::SoftwareUpdates& u) {
      return std::to_string(u.available_size()) + " logiciel(s)";
    };
    executors_.installUpdates = [this](const base::Context&, const protocol::UpdateInstallParams&,
                                       bool rebootDisabled, const std::string& technician) {
      // These two arguments are derived by runPlatform, one from the floor and one from the
      // issuer, so they are kept for the tests to inspect.
      installRebootDisabled_ = rebootDisabled;
      installTechnician_ = technician;
      return marker("wu install");
    };
  }

  // Writes a policy switch to the same registry that runPlatform reads. A fatal assertion in here
  // leaves only this helper: the calling test is marked as failed but continues, possibly without
  // the switch set.
  void setSwitch(std::string_view name, uint32_t value) {
    auto created = deps_.registry->CreateKey(RootKey::kLocalMachine, policy::kPolicyKey,
                                             KeyAccess::kAllAccess | KeyAccess::kWow64_64Key);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_FALSE(created->key->SetDWordValue(name, value));
  }

  cmdOutcome run(const agentv1::AgentCommand& c, const protocol::CommandParams& p) {
    return runPlatform(deps_, executors_, base::Background(), c, p);
  }

  // Members are destroyed in reverse order, so deps_ lets go of its registry before temp_ is
  // destroyed.
  platform::TempDirForTests temp_;
  platformDeps deps_;
  commandExecutors executors_;
  int scriptDirCalls_ = 0;
  std::vector<rebootRequest> reboots_;
  agentv1::WindowsUpdates windowsUpdates_;
  agentv1::SoftwareUpdates softwareUpdates_;
  // Starts as false, so an expectation of false proves something only after an earlier call has
  // set it to true.
  bool installRebootDisabled_ = false;
  std::string installTechnician_;
};

// The texts differ from row to row, so a command sent to the wrong executor shows up as a wrong
// output and not as another success.
TEST_F(PlatformCommandsTest, EachTypeReachesItsExecutor) {
  struct Case {
    std::string type;
    protocol::CommandParams params;
    std::string output;
  };
  const Case cases[] = {
      {"REBOOT", protocol::RebootParams{60, "", false}, "journal"},
      {"SOFTWARE_UPDATE", protocol::SoftwareUpdateParams{}, "update"},
      {"SOFTWARE_INSTALL", protocol::SoftwareInstallParams{"Mozilla.Firefox", ""}, "install"},
      {"SOFTWARE_UNINSTALL", protocol::SoftwareUninstallParams{"k", "n"}, "uninstall"},
      {"WINDOWS_UPDATE_INSTALL", protocol::UpdateInstallParams{{}, "never"}, "wu install"},
      {"WINDOWS_UPDATE_SCAN", std::monostate{}, "0 mise(s) à jour"},
      {"SOFTWARE_UPDATES_SCAN", std::monostate{}, "0 logiciel(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    cmdOutcome o = run(command(c.type), c.params);
    EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.output, c.output);
  }
  // RUN_SCRIPT stays out of the table because its folder hook fails on purpose. The hook's message
  // inside the error, together with the count of one, shows that the command got as far as
  // runScript.
  cmdOutcome script = run(command("RUN_SCRIPT"), protocol::ScriptParams{"cmd", "echo", 300});
  EXPECT_EQ(script.error, "Dossier de travail inaccessible : pas de dossier");
  EXPECT_EQ(scriptDirCalls_, 1);
}

TEST_F(PlatformCommandsTest, ScanResultsWithAnErrorFail) {
  windowsUpdates_.set_error("Windows Update injoignable.");
  softwareUpdates_.set_error("winget absent.");
  cmdOutcome wu = run(command("WINDOWS_UPDATE_SCAN"), std::monostate{});
  EXPECT_EQ(wu.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(wu.exitCode, -1);
  // The description hook would have given a text with a count of 0, so an empty output shows that
  // the error was returned before any description.
  EXPECT_EQ(wu.output, "");
  EXPECT_EQ(wu.error, "Windows Update injoignable.");
  cmdOutcome sw = run(command("SOFTWARE_UPDATES_SCAN"), std::monostate{});
  EXPECT_EQ(sw.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(sw.error, "winget absent.");
}

// A technician's scan is stored as the runner's own are, failed or not.
TEST_F(PlatformCommandsTest, ScanResultsAreStored) {
  // Only the error text of each result is kept, which is enough to tell the failed scan from the
  // successful one.
  std::vector<std::string> stored;
  deps_.storeWindowsUpdates = [&](agentv1::WindowsUpdates u) { stored.push_back(u.error()); };
  deps_.storeSoftwareUpdates = [&](agentv1::SoftwareUpdates u) { stored.push_back(u.error()); };
  windowsUpdates_.set_error("Windows Update injoignable.");
  (void)run(command("WINDOWS_UPDATE_SCAN"), std::monostate{});
  (void)run(command("SOFTWARE_UPDATES_SCAN"), std::monostate{});
  // The first entry comes from the failed scan; the empty second one shows that the hook also ran
  // for the scan without an error.
  EXPECT_EQ(stored, (std::vector<std::string>{"Windows Update injoignable.", ""}));
}

TEST_F(PlatformCommandsTest, TheTerminalSwitchRefusesScriptsAndSoftwareChangesOnly) {
  setSwitch("DisableTerminal", 1);
  struct Case {
    std::string type;
    protocol::CommandParams params;
    agentv1::CommandStatus status;
    std::string error;
  };
  const std::string software =
      "Installation et désinstallation de logiciels interdites sur ce poste (réglage local).";
  // The first three rows are refused by the switch. The last two must still succeed under it,
  // which guards against widening the check to software updates or reboots.
  const Case cases[] = {
      {"RUN_SCRIPT", protocol::ScriptParams{"sh", "echo", 300}, agentv1::COMMAND_STATUS_REJECTED,
       "Scripts interdits sur ce poste (réglage local)."},
      {"SOFTWARE_INSTALL", protocol::SoftwareInstallParams{"A.B", ""},
       agentv1::COMMAND_STATUS_REJECTED, software},
      {"SOFTWARE_UNINSTALL", protocol::SoftwareUninstallParams{"k", "n"},
       agentv1::COMMAND_STATUS_REJECTED, software},
      {"SOFTWARE_UPDATE", protocol::SoftwareUpdateParams{}, agentv1::COMMAND_STATUS_SUCCEEDED, ""},
      {"REBOOT", protocol::RebootParams{60, "", false}, agentv1::COMMAND_STATUS_SUCCEEDED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    cmdOutcome o = run(command(c.type), c.params);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.error, c.error);
    if (c.status == agentv1::COMMAND_STATUS_REJECTED) {
      EXPECT_EQ(o.exitCode, -1);
    }
  }
  EXPECT_EQ(scriptDirCalls_, 0);  // no script file was even prepared
}

TEST_F(PlatformCommandsTest, TheRebootSwitchIsReadAfreshForEachCommand) {
  const protocol::RebootParams params{60, "", false};
  setSwitch("DisableReboot", 1);
  cmdOutcome refused = run(command("REBOOT"), params);
  EXPECT_EQ(refused.status, agentv1::COMMAND_STATUS_REJECTED);
  EXPECT_EQ(refused.error, "Redémarrage interdit sur ce poste (réglage local).");
  // The refusal must come before the hook is called; a rejected status alone would not rule out a
  // reboot already requested.
  EXPECT_TRUE(reboots_.empty());
  (void)run(command("WINDOWS_UPDATE_INSTALL"), protocol::UpdateInstallParams{{}, "if_needed"});
  // The installation is not refused under the same switch: it reaches its executor, which is told
  // that reboots are disabled.
  EXPECT_TRUE(installRebootDisabled_);

  // The value changes while deps_ stays the same, so a floor remembered from the first command
  // would make the next expectations fail.
  setSwitch("DisableReboot", 0);
  EXPECT_EQ(run(command("REBOOT"), params).status, agentv1::COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(reboots_.size(), 1u);
  (void)run(command("WINDOWS_UPDATE_INSTALL"), protocol::UpdateInstallParams{{}, "if_needed"});
  EXPECT_FALSE(installRebootDisabled_);
}

TEST_F(PlatformCommandsTest, TheTechnicianIsIssuedByTrimmedOrVotreTechnicien) {
  const protocol::RebootParams params{60, "", false};
  (void)run(command("REBOOT", "  Alice Martin\t"), params);
  (void)run(command("REBOOT", " \n "), params);
  // Fatal because the lines below index both elements, which would be out of bounds if a reboot
  // had not been recorded.
  ASSERT_EQ(reboots_.size(), 2u);
  EXPECT_EQ(reboots_[0].Technician, "Alice Martin");
  EXPECT_EQ(reboots_[1].Technician, "votre technicien");
  // The shutdown message must be built from the fallback name too, not from the blank issuer of
  // the command.
  EXPECT_EQ(reboots_[1].ShutdownMessage, shutdownMessage("votre technicien", ""));
  (void)run(command("WINDOWS_UPDATE_INSTALL", ""), protocol::UpdateInstallParams{{}, "never"});
  EXPECT_EQ(installTechnician_, "votre technicien");
}

TEST_F(PlatformCommandsTest, ATypeWithoutAnExecutorIsUnknownToThisAgent) {
  platformDeps bare;
  // The registry is the one dependency that must be present, since the floor is read before the
  // type is compared; the hooks stay empty.
  bare.registry = deps_.registry;
  struct Case {
    std::string type;
    protocol::CommandParams params;
  };
  // The parameters match their types, so in the first seven rows only the missing hook can explain
  // the rejection. The last two types have no branch in runPlatform. RUN_SCRIPT is absent because
  // its branch tests no hook and would go on to runScript.
  const Case cases[] = {
      {"REBOOT", protocol::RebootParams{60, "", false}},
      {"SOFTWARE_UPDATE", protocol::SoftwareUpdateParams{}},
      {"SOFTWARE_INSTALL", protocol::SoftwareInstallParams{"A.B", ""}},
      {"SOFTWARE_UNINSTALL", protocol::SoftwareUninstallParams{"k", "n"}},
      {"WINDOWS_UPDATE_INSTALL", protocol::UpdateInstallParams{{}, "never"}},
      {"WINDOWS_UPDATE_SCAN", std::monostate{}},
      {"SOFTWARE_UPDATES_SCAN", std::monostate{}},
      {"WAKE_ON_LAN", protocol::WakeParams{{"AA:BB:CC:DD:EE:FF"}, ""}},  // the runner's own
      {"FORMAT_C", std::monostate{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    cmdOutcome o =
        runPlatform(bare, commandExecutors{}, base::Background(), command(c.type), c.params);
    EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_REJECTED);
    EXPECT_EQ(o.exitCode, -1);
    EXPECT_EQ(o.error, "Commande inconnue de cet agent.");
  }
}

// Needs no fixture, as the function depends on its argument alone. The no-break space takes two
// bytes in UTF-8, so trimming has to work on characters and not on single bytes.
TEST(TechnicianName, Cases) {
  EXPECT_EQ(technicianName("Bob"), "Bob");
  EXPECT_EQ(technicianName("\u00a0 Bob \r\n"), "Bob");  // Go's white space, U+00A0 included
  EXPECT_EQ(technicianName(""), "votre technicien");
}

}  // namespace
}  // namespace vls::core
