// Windows Update and software commands through the real `vls-agent run` against the test gateway
// on loopback, with the stand-ins of tests/stand_ins under the test's own SystemRoot and
// ProgramFiles: the Windows Update emulator behind powershell.exe, winget.exe, and an uninstaller
// named by an uninstall entry of the platform root's registry. The scans reach the technician,
// the state directory and the inventory; the local terminal switch stops installations and
// removals, not updates. Linux only (the stand-ins are Python programs).
#include "agent/cmd/vls-agent/commands_e2e_for_tests.hpp"
#include "agent/internal/core/commands/software_stand_ins_for_tests.hpp"

#ifndef _WIN32
namespace {

using namespace vls::testing::commands;
using vls::core::installUninstaller;
using vls::core::installWinget;
using vls::core::readRecords;
using vls::core::writeText;

constexpr std::string_view kGuid = "{23170F69-40C1-2702-2201-000001000000}";

class SoftwareEndToEndTest : public CommandsEndToEndTest {
 protected:
  void SetUp() override {
    CommandsEndToEndTest::SetUp();
    // A skip in the base SetUp() returns from that function only, so it is tested again here
    // before the fixture goes on.
    if (IsSkipped()) return;
    programFiles_ = dir_.path() / "Program Files";
    vls::base::SetEnvForTests("ProgramFiles", programFiles_.string());
    // Only the path is kept; unlike ProgramFiles, no variable is set for it here.
    systemRoot_ = dir_.path() / "Windows";
  }

  // The final result of `id`, after its acknowledgement.
  boost::json::object Final(const std::string& id) {
    // Two results are expected per command: index 0 is the acknowledgement, index 1 the outcome.
    std::vector<boost::json::object> results = WaitResults(id, 2);
    EXPECT_EQ(results.size(), 2u) << AgentErr();
    // EXPECT_EQ does not stop the function, so this guard keeps results[1] within range; the
    // caller then gets an empty object.
    if (results.size() < 2) return {};
    EXPECT_EQ(StrMember(results[0], "status"), kAcknowledged);
    EXPECT_TRUE(NoProblems(results[1])) << boost::json::serialize(results[1]);
    return results[1];
  }

  // The last inventory the gateway received that satisfies `ready`.
  std::optional<boost::json::object> InventoryWhere(
      const std::function<bool(const boost::json::value&)>& ready) {
    // Carries the outcome out of the polling, whose own return value is dropped: it stays empty
    // when no inventory matches in time, so callers assert on it first.
    std::optional<boost::json::object> found;
    (void)Eventually(
        [&] {
          for (const boost::json::object& r : gateway_->Records("inventory")) {
            // There is no break, so a later match replaces an earlier one. `ready` sees the
            // inventory alone but the whole record is kept, which is why callers start their paths
            // at "detail" again.
            if (ready(Member(r, {"detail", "inventory_report", "inventory"}))) found = r;
          }
          return found.has_value();
        },
        kAcrossProcesses);
    return found;
  }

  // Reads the file afresh at each call, so it can be polled while the agent works.
  std::vector<boost::json::object> UpdateRuns() const {
    return readRecords(systemRoot_ / "windows-update-runs.jsonl");
  }

  fs::path programFiles_, systemRoot_;
};

TEST_F(SoftwareEndToEndTest, AWindowsUpdateScanReachesTheTechnicianTheStateAndTheInventory) {
  // The second update has no category and no size, so "dont 1 de sécurité" can only count the
  // first.
  writeText(systemRoot_ / "windows-update.json", R"({"updates": [
      {"Title": "Mise à jour cumulative", "KBArticleIDs": ["5034441"],
       "Categories": ["0fa1201d-4330-4fa8-8ae9-b877473b6441"], "MaxDownloadSize": 5},
      {"Title": "Pilote", "KBArticleIDs": ["123456"]}]})");
  StartConnected();
  ASSERT_TRUE(Send("wu-1", "WINDOWS_UPDATE_SCAN", "{}"));
  boost::json::object result = Final("wu-1");
  EXPECT_EQ(StrMember(result, "status"), kSucceeded);
  EXPECT_EQ(ResultMember(result, "output"),
            "2 mise(s) à jour disponible(s), dont 1 de sécurité :\n• Mise à jour cumulative\n"
            "• Pilote");
  // Read without polling: the scan has to store its result before it sends the final one.
  const std::string stored = vls::testing::ReadText(paths_.StateDir / "windows-update.json");
  EXPECT_NE(stored.find("\"checkedAt\""), std::string::npos) << stored;
  // The script's number 5 is stored as the string "5".
  EXPECT_NE(stored.find("\"sizeBytes\":\"5\""), std::string::npos) << stored;
  // The inventory travels apart from the command's result, so it is awaited; one whose pending
  // list is absent or does not hold two updates is passed over.
  auto inventory = InventoryWhere([](const boost::json::value& inv) {
    boost::json::value pending = Member(inv.as_object(), {"windows_updates", "pending"});
    return pending.is_array() && pending.as_array().size() == 2;
  });
  ASSERT_TRUE(inventory) << AgentErr();
  // The script gives the bare number 5034441; the inventory carries it with the KB prefix.
  EXPECT_EQ(
      Member(*inventory, {"detail", "inventory_report", "inventory", "windows_updates", "pending"})
          .as_array()[0]
          .as_object()
          .at("kb"),
      "KB5034441");
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

TEST_F(SoftwareEndToEndTest, AFailingScanIsAFailedCommand) {
  writeText(systemRoot_ / "windows-update.json", R"({"search_error": "0x8024402C"})");
  StartConnected();
  ASSERT_TRUE(Send("wu-2", "WINDOWS_UPDATE_SCAN", "{}"));
  boost::json::object result = Final("wu-2");
  EXPECT_EQ(StrMember(result, "status"), kFailed);
  // The command reports -1, while the script's own exit code, 1, appears only in the error text.
  EXPECT_EQ(IntMember(result, "exit_code"), -1);
  EXPECT_EQ(ResultMember(result, "error"),
            "Recherche Windows Update impossible : Code de sortie 1. Exception from HRESULT: "
            "0x8024402C");
}

// After an installation the runner rescans at once; "never" only notes the restart.
TEST_F(SoftwareEndToEndTest, AnInstallationOfListedArticlesIsFollowedByAScan) {
  writeText(systemRoot_ / "windows-update.json", R"({"updates": [
      {"Title": "A", "KBArticleIDs": ["111111"]}, {"Title": "B", "KBArticleIDs": ["222222"]}],
      "reboot_required": true})");
  StartConnected();
  // The request says KB222222 where the script holds 222222, and leaves out "A", which must not be
  // installed. It names no restart choice, hence "non demandé" although a restart is required.
  ASSERT_TRUE(Send("wu-3", "WINDOWS_UPDATE_INSTALL", R"({"kbs": ["KB222222"]})"));
  boost::json::object result = Final("wu-3");
  EXPECT_EQ(StrMember(result, "status"), kSucceeded);
  EXPECT_EQ(ResultMember(result, "output"),
            "B : installée\nRedémarrage nécessaire pour terminer l'installation (non demandé).");
  // The final result can arrive before the rescan is recorded, so both runs are awaited before
  // they are indexed.
  ASSERT_TRUE(Eventually([&] { return UpdateRuns().size() >= 2; }, kAcrossProcesses)) << AgentErr();
  std::vector<boost::json::object> runs = UpdateRuns();
  EXPECT_EQ(runs[0]["script"], "install");
  EXPECT_EQ(vls::core::strings(runs[0]["installed"]), std::vector<std::string>{"B"});
  EXPECT_EQ(runs[1]["script"], "scan");
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

TEST_F(SoftwareEndToEndTest, SoftwareScanUpdateAndUninstall) {
  ASSERT_FALSE(installWinget(programFiles_, "1.9.2.0").empty());
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  // The table cuts Vim's identifier to "vim.…"; the full one is only in the export list. Its exit
  // code, 2316632107, does not fit a signed 32-bit integer, where the same bits read -1978335189.
  writeText(programFiles_ / "winget.json", R"({
      "scan": {"output": "Name   Id        Version Available Source\r\n------------------------------------------\r\nGit    Git.Git   2.40    2.45      winget\r\nVim    vim.…     9.0     9.1       winget\r\n", "exit": 0},
      "export": {"ids": ["vim.vim", "Git.Git"]},
      "ids": {"Git.Git": {"exit": 0}, "vim.vim": {"exit": 2316632107}}})");
  StartConnected();
  ASSERT_TRUE(Send("sw-1", "SOFTWARE_UPDATES_SCAN", "{}"));
  boost::json::object scan = Final("sw-1");
  EXPECT_EQ(StrMember(scan, "status"), kSucceeded);
  EXPECT_EQ(ResultMember(scan, "output"),
            "2 logiciel(s) à mettre à jour :\n• Git : 2.40 → 2.45\n• Vim : 9.0 → 9.1");
  const std::string stored = vls::testing::ReadText(paths_.StateDir / "software-updates.json");
  // The identifier cut in the table is stored whole, as the update command below needs it.
  EXPECT_NE(stored.find("\"packageId\":\"vim.vim\""), std::string::npos) << stored;

  ASSERT_TRUE(Send("sw-2", "SOFTWARE_UPDATE", R"({"package_ids": ["Git.Git", "vim.vim"]})"));
  boost::json::object update = Final("sw-2");
  EXPECT_EQ(StrMember(update, "status"), kSucceeded);
  // One line per package, in the order asked; Vim's nonzero exit code counts as already up to date
  // and does not fail the command.
  EXPECT_EQ(ResultMember(update, "output"), "Git.Git : mis à jour\nvim.vim : déjà à jour");

  // Uninstalled through msiexec.exe of the system folder, which removes the entry.
  const std::string key = "64:" + std::string(kGuid);
  {
    namespace p = vls::platform;
    auto registry = p::NewLinuxRegistry(Root());
    // The 64-bit view is opened to match the "64:" prefix of the command's key.
    auto created = registry->CreateKey(
        p::RootKey::kLocalMachine,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(kGuid),
        p::KeyAccess::kAllAccess | p::KeyAccess::kWow64_64Key);
    ASSERT_TRUE(created);
    // The setters return an error, so false means the value was written.
    ASSERT_FALSE(created->key->SetStringValue("DisplayName", "7-Zip"));
    ASSERT_FALSE(created->key->SetDWordValue("WindowsInstaller", 1));
  }
  // On Linux a backslash does not separate folders: the file is named "System32\msiexec.exe" and
  // lies directly in systemRoot_. parent_path() below is therefore systemRoot_, where
  // uninstaller.json goes.
  const fs::path msiexec((systemRoot_ / "System32").string() + "\\msiexec.exe");
  ASSERT_TRUE(installUninstaller(msiexec));
  writeText(msiexec.parent_path() / "uninstaller.json",
            R"({"exit": 3010, "output": "ok", "remove": ")" + key + R"("})");
  ASSERT_TRUE(Send("sw-3", "SOFTWARE_UNINSTALL", R"({"key": ")" + key + R"(", "name": "7-Zip"})"));
  boost::json::object removal = Final("sw-3");
  EXPECT_EQ(StrMember(removal, "status"), kSucceeded);
  // 3010 is Windows Installer's success with a restart needed: the command succeeds, keeps the
  // code, and puts the restart sentence before the uninstaller's "ok".
  EXPECT_EQ(IntMember(removal, "exit_code"), 3010);
  EXPECT_EQ(ResultMember(removal, "output"),
            "7-Zip a été désinstallé. Redémarrage du poste nécessaire pour terminer la "
            "désinstallation.\nok");
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

TEST_F(SoftwareEndToEndTest, TheTerminalSwitchStopsInstallsAndRemovalsNotUpdates) {
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  writeText(programFiles_ / "winget.json", R"({"ids": {"Git.Git": {"exit": 0}}})");
  StartConnected();
  // Set once the agent is connected, so the running agent has to apply it without a restart.
  SetSwitch("DisableTerminal", 1);
  const char* refused =
      "Installation et désinstallation de logiciels interdites sur ce poste (réglage local).";
  ASSERT_TRUE(Send("ts-1", "SOFTWARE_INSTALL", R"({"package_id": "Git.Git"})"));
  EXPECT_EQ(ResultMember(Final("ts-1"), "error"), refused);
  // No entry "64:Git" is created, so getting the refusal rather than a lookup error shows that the
  // switch is checked first.
  ASSERT_TRUE(Send("ts-2", "SOFTWARE_UNINSTALL", R"({"key": "64:Git", "name": "Git"})"));
  EXPECT_EQ(ResultMember(Final("ts-2"), "error"), refused);
  ASSERT_TRUE(Send("ts-3", "SOFTWARE_UPDATE", R"({"package_ids": ["Git.Git"]})"));
  boost::json::object update = Final("ts-3");
  EXPECT_EQ(StrMember(update, "status"), kSucceeded);
  EXPECT_EQ(ResultMember(update, "output"), "Git.Git : mis à jour");
  // Only the update reached winget (the runner's own scan after it comes later, or not yet).
  std::vector<boost::json::object> calls = readRecords(programFiles_ / "winget-calls.jsonl");
  ASSERT_GE(calls.size(), 1u);
  // A refused installation that had still reached winget would have been recorded first and would
  // stand here instead of "upgrade".
  EXPECT_EQ(vls::core::strings(calls[0]["args"])[0], "upgrade");
}

}  // namespace
#endif
