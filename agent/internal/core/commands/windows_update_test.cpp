// The Windows Update executors with their real scripts, run by the PowerShell stand-in of
// tests/stand_ins, which hands them to the Windows Update emulator there: it checks the scripts'
// fixed strings and their "$kbs" line, answers from a fixture and records what it installed.
// Linux only (the emulator is a Python program); the summaries run everywhere.
#include "agent/internal/core/commands/windows_update.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/internal/core/commands/software_stand_ins_for_tests.hpp"
#include "agent/internal/platform/fake/fake_code_pages.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fills only the title and the security flag, the two fields describeUpdates reads from an update.
agentv1::WindowsUpdates updatesOf(std::initializer_list<std::pair<const char*, bool>> titles) {
  agentv1::WindowsUpdates u;
  for (const auto& [title, security] : titles) {
    agentv1::PendingUpdate* p = u.add_pending();
    p->set_title(title);
    p->set_security(security);
  }
  return u;
}

// The mixed pair shows that the security count is separate from the total, and that no line feed
// follows the last bullet.
TEST(DescribeUpdatesTest, CountsAndBullets) {
  EXPECT_EQ(describeUpdates(agentv1::WindowsUpdates()),
            "Poste à jour : aucune mise à jour disponible.");
  EXPECT_EQ(describeUpdates(updatesOf({{"Cumul 2024-01", true}, {"Pilote", false}})),
            "2 mise(s) à jour disponible(s), dont 1 de sécurité :\n• Cumul 2024-01\n• Pilote");
}

// Matching up to "$session" pins the list as the script's first line, its CR LF included, with the
// fixed body right behind it.
TEST(WindowsUpdateScriptsTest, TheKbsLineListsTheArticles) {
  EXPECT_TRUE(installScript({}).starts_with("$kbs = @()\r\n$session"));
  EXPECT_TRUE(installScript({"KB5034441", "KB123456"})
                  .starts_with("$kbs = @('KB5034441','KB123456')\r\n$session"));
}

#ifndef _WIN32
// A reboot prompt that records its requests.
struct recordedReboots {
  // The prompt runs on a task of the restart group while the test's own thread may call count().
  std::mutex mu;
  std::vector<rebootRequest> requests;
  // Empty by default, so the prompt succeeds; a test sets it before the after-action runs to make
  // the prompt fail.
  base::Error answer;
  // The returned function keeps a pointer to this recorder, which must therefore outlive the tasks
  // that call it.
  rebootRun run() {
    return [this](const base::Context&, const rebootProgress&, const rebootRequest& r) {
      std::lock_guard lock(mu);
      requests.push_back(r);
      return std::pair<std::string, base::Error>("", answer);
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return requests.size();
  }
};

// Each test gets its own temporary Windows folder, script folder and fake clock. deps_ points into
// the other members, so it is declared last and destroyed first.
class WindowsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    systemRoot_ = temp_.path() / "Windows";
    commands_ = temp_.path() / "state" / "commandes";
    ASSERT_TRUE(installInterpreters(systemRoot_));
    fs::create_directories(commands_);
    env_->Set("SystemRoot", systemRoot_.string());
    deps_.scripts.environment = env_;
    deps_.scripts.scriptDir = [this]() -> base::Result<fs::path> { return commands_; };
    deps_.scripts.process.processes =
        platform::NewSystemForTests(temp_.path() / "platform").processes;
    deps_.scripts.process.codePages = std::make_shared<platform::FakeCodePages>();
    // Time moves only when a test advances it, so checked_at, the script limits and the request's
    // ID can be compared exactly.
    deps_.scripts.process.clock = &clock_;
    deps_.requestScan = [this] { ++scanRequests_; };
    deps_.reboot = reboots_.run();
    deps_.restarts = std::make_shared<base::TaskGroup>();
  }

  // Has to be written before the executor is called, as the emulator answers from this file.
  void fixture(std::string_view json) { writeText(systemRoot_ / "windows-update.json", json); }
  // One record per script run. The file grows from run to run, so a test that loops over cases
  // removes it first.
  std::vector<boost::json::object> runs() const {
    return readRecords(systemRoot_ / "windows-update-runs.jsonl");
  }

  platform::TempDirForTests temp_;
  fs::path systemRoot_, commands_;
  std::shared_ptr<platform::FakeEnvironment> env_ = std::make_shared<platform::FakeEnvironment>();
  // The 5 nanoseconds are there to be seen: they end up as the last digits of the restart
  // request's ID.
  base::FakeClock clock_{base::Time::Unix(1733400000, 5)};
  recordedReboots reboots_;
  int scanRequests_ = 0;
  windowsUpdateDeps deps_;
};

// The first update carries the demanding values: two articles, a date with an offset and a
// fraction, the largest 64-bit size and a licence not yet accepted. The second has no article, no
// severity and a null date. A restart is reported as needed.
constexpr std::string_view kTwoUpdates = R"({"updates": [
  {"Title": "Mise à jour cumulative 2024-01", "KBArticleIDs": ["5034441", "1"],
   "MsrcSeverity": "Critical", "Categories": ["0fa1201d-4330-4fa8-8ae9-b877473b6441"],
   "LastDeploymentChangeTime": "2024-01-09T10:00:00.25+01:00", "MaxDownloadSize": 18446744073709551615,
   "RebootBehavior": 1, "EulaAccepted": false, "ResultCode": 2},
  {"Title": "Pilote sans article", "KBArticleIDs": [], "Categories": ["other"],
   "LastDeploymentChangeTime": null, "MaxDownloadSize": 1024, "RebootBehavior": 0,
   "ResultCode": 2}],
  "reboot_required": true})";

// Follows both updates from the fixture through the real script and the JSON reading to the
// message and its summary.
TEST_F(WindowsUpdateTest, TheScanReadsEveryPropertyOfEachUpdate) {
  fixture(kTwoUpdates);
  agentv1::WindowsUpdates u = scanUpdates(deps_, base::Background());
  EXPECT_EQ(u.error(), "");
  EXPECT_EQ(u.checked_at().seconds(), 1733400000);
  ASSERT_EQ(u.pending_size(), 2);
  const agentv1::PendingUpdate& first = u.pending(0);
  EXPECT_EQ(first.title(), "Mise à jour cumulative 2024-01");
  // The second article, "1", is left out.
  EXPECT_EQ(first.kb(), "KB5034441");
  EXPECT_EQ(first.severity(), "Critical");
  EXPECT_TRUE(first.security());
  EXPECT_EQ(first.published_at().seconds(), 1704790800);  // 2024-01-09T09:00:00Z
  // The fraction .25 of a second survives the script's text form and the parsing.
  EXPECT_EQ(first.published_at().nanos(), 250000000);
  // The largest unsigned 64-bit value: a signed or floating-point step on the way would change it.
  EXPECT_EQ(first.size_bytes(), 18446744073709551615u);
  EXPECT_TRUE(first.reboot_required());
  const agentv1::PendingUpdate& second = u.pending(1);
  EXPECT_EQ(second.kb(), "");
  EXPECT_FALSE(second.security());
  // The null date leaves the field unset, not set to zero.
  EXPECT_FALSE(second.has_published_at());
  EXPECT_FALSE(second.reboot_required());
  EXPECT_EQ(describeUpdates(u),
            "2 mise(s) à jour disponible(s), dont 1 de sécurité :\n"
            "• Mise à jour cumulative 2024-01\n• Pilote sans article");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0]["name"], "recherche-mises-a-jour.ps1");
  EXPECT_TRUE(fs::is_empty(commands_)) << "the script file is deleted";
}

// Each case checks the number of updates and the error together, so a refused answer is also shown
// to keep no update.
TEST_F(WindowsUpdateTest, ScanEdgeCases) {
  // Titles run from U0 to U249, with every other property left out.
  std::string many = R"({"updates": [)";
  for (int i = 0; i < 250; ++i) {
    many += (i ? "," : "") + std::string(R"({"Title": "U)") + std::to_string(i) + "\"}";
  }
  many += "]}";
  struct Case {
    const char* name;
    std::string fixture;
    int pending;
    std::string error;
  };
  // The object case is valid JSON and is still refused, because a list is expected. In the last
  // case the error text and the output are joined by a space, and "suite" is lost because it
  // stands on a second line.
  const Case cases[] = {
      {"nothing pending", "{}", 0, ""},
      {"250 updates keep the first 200", many, 200, ""},
      {"a reply that is not JSON", R"({"scan_output": "<html>"})", 0,
       "Réponse de Windows Update illisible."},
      {"a JSON object is no array", R"({"scan_output": "{\"title\": \"x\"}"})", 0,
       "Réponse de Windows Update illisible."},
      {"a failing search", R"({"search_error": "0x8024402C\r\nsuite"})", 0,
       "Recherche Windows Update impossible : Code de sortie 1. Exception from HRESULT: "
       "0x8024402C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture(c.fixture);
    agentv1::WindowsUpdates u = scanUpdates(deps_, base::Background());
    EXPECT_EQ(u.pending_size(), c.pending);
    EXPECT_EQ(u.error(), c.error);
    EXPECT_TRUE(u.has_checked_at());
    // U199 in the last place shows that the first 200 were kept, in order.
    if (c.pending == 200) {
      EXPECT_EQ(u.pending(199).title(), "U199");
    }
  }
}

TEST_F(WindowsUpdateTest, AScanPastItsLimitFails) {
  fixture(R"({"hang": "scan"})");
  agentv1::WindowsUpdates u;
  // scanUpdates blocks until the script ends or is stopped, so it runs on a thread of its own
  // while this one moves the clock.
  std::thread scan([&] { u = scanUpdates(deps_, base::Background()); });
  // The clock may only move once the limit's timer exists; a timer set after the advance would
  // wait for another 30 minutes.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Exactly kScanScriptLimit: reaching the limit is enough to stop the script.
  clock_.Advance(30min);
  scan.join();
  EXPECT_EQ(u.error(),
            "Recherche Windows Update impossible : Durée maximale dépassée (30m0s) : exécution "
            "arrêtée.");
}

TEST_F(WindowsUpdateTest, InstallsTheListedArticlesAndAsksForTheRestartWhenAllowed) {
  fixture(kTwoUpdates);
  // Only the first update has this article, so the second one must not be installed.
  protocol::UpdateInstallParams params{{"KB5034441"}, "if_needed"};
  cmdOutcome o = installUpdates(deps_, base::Background(), params, false, "Léa");
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED) << o.output << o.error;
  EXPECT_EQ(o.exitCode, 0);
  // The marker line is gone, and the note follows the last update line after a single line feed.
  EXPECT_EQ(o.output,
            "Mise à jour cumulative 2024-01 : installée\n"
            "Redémarrage dans 5m0s pour terminer l'installation (l'utilisateur peut le reporter).");
  EXPECT_EQ(scanRequests_, 1);
  std::vector<boost::json::object> r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(strings(r[0]["kbs"]), std::vector<std::string>{"KB5034441"});
  EXPECT_EQ(strings(r[0]["installed"]), std::vector<std::string>{"Mise à jour cumulative 2024-01"});
  // The fixture marks this licence as not accepted, so the script has to accept it before
  // installing.
  EXPECT_EQ(strings(r[0]["eula_accepted"]),
            std::vector<std::string>{"Mise à jour cumulative 2024-01"});

  // The notice starts only with the after-action, which returns at once.
  EXPECT_EQ(reboots_.count(), 0u);
  ASSERT_TRUE(o.after);
  o.after(base::Background());
  // The prompt runs on another task. Once it is joined, the requests can be counted and then read
  // without the lock.
  deps_.restarts->Wait();
  ASSERT_EQ(reboots_.count(), 1u);
  const rebootRequest& req = reboots_.requests[0];
  // 1733400000 seconds and 5 nanoseconds, written as one number of nanoseconds.
  EXPECT_EQ(req.ID, "maj-1733400000000000005");
  EXPECT_EQ(req.Technician, "Léa");
  EXPECT_EQ(req.Reason, "pour terminer l'installation des mises à jour Windows");
  // installUpdates leaves this field alone; the text for Windows goes into ShutdownMessage.
  EXPECT_EQ(req.Message, "");
  EXPECT_EQ(req.Delay, 5min);
  EXPECT_TRUE(req.Postponable);
  EXPECT_EQ(req.ShutdownMessage,
            "ORVANE a installé des mises à jour Windows à la demande de Léa. Le PC va redémarrer "
            "pour terminer : enregistrez votre travail.");
}

// No case here gets an after-action: the restart is not asked for, forbidden or not needed, or the
// script stops before its marker.
TEST_F(WindowsUpdateTest, InstallationCases) {
  struct Case {
    const char* name;
    std::string fixture;
    protocol::UpdateInstallParams params;
    bool rebootDisabled;
    agentv1::CommandStatus status;
    int32_t exitCode;
    std::string output;
    std::string error;
    std::vector<std::string> installed;
  };
  // A and C end with codes counted as failures, B is installed with errors, and D may ask the user
  // something, so it appears neither in the output nor among the installed updates.
  const std::string failing = R"({"updates": [
      {"Title": "A", "KBArticleIDs": ["111111"], "ResultCode": 4},
      {"Title": "B", "KBArticleIDs": ["222222"], "ResultCode": 3},
      {"Title": "C", "KBArticleIDs": ["333333"], "ResultCode": 7},
      {"Title": "D", "KBArticleIDs": ["444444"], "CanRequestUserInput": true}],
      "reboot_required": false})";
  // The article KB999999 matches nothing, and its result is the same as an empty search: success,
  // with a line saying there is nothing to install. In the last case the script's error ends up in
  // the output, while the error field holds only the exit code.
  const Case cases[] = {
      {"every update, a restart not asked for",
       std::string(kTwoUpdates),
       {{}, "never"},
       false,
       agentv1::COMMAND_STATUS_SUCCEEDED,
       0,
       "Mise à jour cumulative 2024-01 : installée\nPilote sans article : installée\n"
       "Redémarrage nécessaire pour terminer l'installation (non demandé).",
       "",
       {"Mise à jour cumulative 2024-01", "Pilote sans article"}},
      {"a restart forbidden on this PC",
       std::string(kTwoUpdates),
       {{"KB5034441"}, "if_needed"},
       true,
       agentv1::COMMAND_STATUS_SUCCEEDED,
       0,
       "Mise à jour cumulative 2024-01 : installée\n"
       "Redémarrage nécessaire, mais interdit sur ce poste (réglage local).",
       "",
       {"Mise à jour cumulative 2024-01"}},
      {"an update without an article is never one of a list",
       std::string(kTwoUpdates),
       {{"KB999999"}, "if_needed"},
       false,
       agentv1::COMMAND_STATUS_SUCCEEDED,
       0,
       "Aucune mise à jour à installer.",
       "",
       {}},
      {"nothing to install",
       "{}",
       {{}, "if_needed"},
       false,
       agentv1::COMMAND_STATUS_SUCCEEDED,
       0,
       "Aucune mise à jour à installer.",
       "",
       {}},
      {"failures and other codes, an update asking the user skipped",
       failing,
       {{}, "never"},
       false,
       agentv1::COMMAND_STATUS_FAILED,
       1,
       "A : échec\nB : installée avec des erreurs\nC : code 7",
       "Code de sortie 1.",
       {"B"}},
      {"the script stopped by an error",
       R"({"updates": [{"Title": "A"}], "install_error": "0x80240022"})",
       {{}, "if_needed"},
       false,
       agentv1::COMMAND_STATUS_FAILED,
       1,
       "Exception from HRESULT: 0x80240022",
       "Code de sortie 1.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the records of earlier cases would remain and the size check below would fail.
    // Removing a file that does not exist yet is no error.
    fs::remove(systemRoot_ / "windows-update-runs.jsonl");
    fixture(c.fixture);
    // Set back so that the check below counts this case's request alone.
    scanRequests_ = 0;
    cmdOutcome o = installUpdates(deps_, base::Background(), c.params, c.rebootDisabled, "Léa");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(o.after);
    // One rescan in each case, failed installations included.
    EXPECT_EQ(scanRequests_, 1);
    std::vector<boost::json::object> r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(strings(r[0]["installed"]), c.installed);
  }
}

// The prompt's error comes after the outcome has been returned, so it can no longer change it. The
// after-action must still return normally, and the prompt is called once, with no second try.
TEST_F(WindowsUpdateTest, AFailedRestartNoticeIsOnlyLogged) {
  fixture(kTwoUpdates);
  // Set before the after-action runs, as the task reads it when the prompt is called.
  reboots_.answer = base::New("aucune session");
  cmdOutcome o = installUpdates(deps_, base::Background(), {{}, "if_needed"}, false, "Léa");
  ASSERT_TRUE(o.after);
  o.after(base::Background());
  deps_.restarts->Wait();
  EXPECT_EQ(reboots_.count(), 1u);
}
#endif

}  // namespace
}  // namespace vls::core
