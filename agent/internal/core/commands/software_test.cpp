// The software executors with the stand-ins of tests/stand_ins: winget.exe under a test
// ProgramFiles, scripted by its fixture, and uninstallers named by uninstall entries of the
// Linux registry that exit with a chosen code and remove their entry. Linux only (the stand-ins
// are Python programs); the summaries and the id resolution run everywhere. The long waits (the
// budget of an update by ids, the watch after an uninstallation) run on a fake clock.
#include "agent/internal/core/commands/software.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/internal/core/commands/software_stand_ins_for_tests.hpp"
#include "agent/internal/inventory/uninstall.hpp"
#include "agent/internal/platform/fake/fake_code_pages.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using base::testing::kInProcess;

// One message is described three times as it fills: empty, with one row, then with an error as
// well. The empty list has its own sentence, so the report is never blank.
TEST(DescribeSoftwareUpdatesTest, ErrorNothingOrOneLineEach) {
  agentv1::SoftwareUpdates u;
  EXPECT_EQ(describeSoftwareUpdates(u),
            "Logiciels à jour : aucune mise à jour proposée par winget.");
  agentv1::SoftwareUpdate* a = u.add_available();
  a->set_name("7-Zip");
  a->set_version("23.01");
  a->set_available("24.08");
  EXPECT_EQ(describeSoftwareUpdates(u), "1 logiciel(s) à mettre à jour :\n• 7-Zip : 23.01 → 24.08");
  // The 7-Zip row is still in the message here, so the expected text shows that an error takes the
  // place of the list and is not joined to it.
  u.set_error("Recherche winget impossible : x");
  EXPECT_EQ(describeSoftwareUpdates(u), "Recherche winget impossible : x");
}

// An id ending in "…" stands for the exported ids that begin with the part before it, compared
// without regard to case. It is replaced only when exactly one fits: "microsoft.vcredist.2…" fits
// one, "Mozilla.…" fits two and "Nobody.…" none, so four rows become two. "Whole.Id" has no "…"
// and stays although the export doesn't list it.
TEST(ResolveIDsTest, OneMatchReplacesTheCutIdOthersDropTheRow) {
  const std::vector<std::string> exported = {"Microsoft.VCRedist.2015+.x64", "Mozilla.Firefox",
                                             "Mozilla.Thunderbird"};
  std::vector<wingetRow> rows = {{"VC", "microsoft.vcredist.2…", "1", "2", ""},
                                 {"Mozilla", "Mozilla.…", "1", "2", ""},
                                 {"Inconnu", "Nobody.…", "1", "2", ""},
                                 {"Entier", "Whole.Id", "1", "2", ""}};
  std::vector<wingetRow> got = resolveIDs(rows, exported);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ID, "Microsoft.VCRedist.2015+.x64");  // as the export writes it
  EXPECT_EQ(got[1].ID, "Whole.Id");
  // Ids are gathered over every source in the order of the export, and the extra fields are
  // ignored. "-bad" is left out: an id that starts with a dash could be read as an option on a
  // winget command line.
  EXPECT_EQ(exportIDs(R"({"Sources": [{"Packages": [{"PackageIdentifier": "A.B"},
                                                   {"PackageIdentifier": "-bad"}],
                                      "SourceDetails": {}},
                                     {"Packages": [{"PackageIdentifier": "C.D", "Version": "1"}]}],
                         "$schema": "x"})"),
            (std::vector<std::string>{"A.B", "C.D"}));
  // Text that can't be parsed gives an empty list and no error, so a caller then finds no match
  // for its cut ids.
  EXPECT_TRUE(exportIDs("pas du JSON").empty());
}

#ifndef _WIN32
// Serves both as the subkey of the uninstall entry and as the product named in its command, so the
// expected msiexec arguments can be built from it.
constexpr std::string_view kGuid = "{23170F69-40C1-2702-2201-000001000000}";

class SoftwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programFiles_ = temp_.path() / "Program Files";
    systemRoot_ = temp_.path() / "Windows";
    commands_ = temp_.path() / "state" / "commandes";
    fs::create_directories(commands_);
    fs::create_directories(systemRoot_ / "System32");
    env_->Set("ProgramFiles", programFiles_.string());
    env_->Set("SystemRoot", systemRoot_.string());
    platform::System system = platform::NewSystemForTests(root_);
    deps_.winget.environment = env_;
    deps_.winget.process.processes = system.processes;
    deps_.winget.process.codePages = std::make_shared<platform::FakeCodePages>();
    deps_.registry = system.registry;
    deps_.scriptDir = [this]() -> base::Result<fs::path> { return commands_; };
    // The two callbacks only note that they were called, so a test can check which follow-ups an
    // executor asked for and in which order.
    deps_.refreshInventory = [this] { events_.push_back("inventaire"); };
    deps_.requestSoftwareScan = [this] { events_.push_back("recherche"); };
  }

  void wingetFixture(std::string_view json) { writeText(programFiles_ / "winget.json", json); }
  std::vector<boost::json::object> wingetCalls() const {
    return readRecords(programFiles_ / "winget-calls.jsonl");
  }
  // To be called before the executor starts, since deps_ is read without a lock. The
  // uninstallation tests use it too: the process limit and the watch after the run follow this
  // same clock.
  void useFakeClock() { deps_.winget.process.clock = &clock_; }

  // An uninstall entry of the native view.
  void addEntry(const std::string& subkey, const std::string& name, const std::string& uninstall,
                const std::string& quiet = "", bool msi = false) {
    namespace p = platform;
    // A fresh entry: nothing of an earlier one stays.
    (void)deps_.registry->DeleteKey(p::RootKey::kLocalMachine,
                                    std::string(inventory::kUninstallKey64) + "\\" + subkey,
                                    p::KeyAccess::kWow64_64Key);
    // The key is made in the 64-bit view, which is the one that ids starting with "64:" refer to.
    // Without that flag the entry could land where entryPresent doesn't look.
    auto created = deps_.registry->CreateKey(
        p::RootKey::kLocalMachine, std::string(inventory::kUninstallKey64) + "\\" + subkey,
        p::KeyAccess::kAllAccess | p::KeyAccess::kWow64_64Key);
    // A fatal assertion leaves only this helper, not the test that called it: after a failure here
    // the test goes on without its entry.
    ASSERT_TRUE(created) << created.error().message();
    // The setters return an error, so false means that the value was written.
    ASSERT_FALSE(created->key->SetStringValue("DisplayName", name));
    // An empty argument leaves the value out altogether instead of storing an empty string, so a
    // test can build an entry without a silent command.
    if (!uninstall.empty()) {
      ASSERT_FALSE(created->key->SetStringValue("UninstallString", uninstall));
    }
    if (!quiet.empty()) {
      ASSERT_FALSE(created->key->SetStringValue("QuietUninstallString", quiet));
    }
    // Marks the entry as a Windows Installer product. The executor then builds its own msiexec
    // command line and doesn't run UninstallString as written.
    if (msi) {
      ASSERT_FALSE(created->key->SetDWordValue("WindowsInstaller", 1));
    }
  }
  // A read that yields no entry counts as absent, which is how the tests see that an
  // uninstallation took effect.
  bool entryPresent(const std::string& key) {
    return static_cast<bool>(inventory::ReadEntry(*deps_.registry, key));
  }
  // msiexec.exe as the uninstall rules name it: "\msiexec.exe" after the system folder, which on
  // Linux is a file of SystemRoot named "System32\msiexec.exe".
  fs::path msiexec() const {
    // The backslash is added as text and not with the path operator, so on Linux it is part of the
    // file name. parent_path() is therefore systemRoot_ and not System32, and the fixture and the
    // records of the uninstaller lie there.
    return fs::path((systemRoot_ / "System32").string() + "\\msiexec.exe");
  }
  void uninstaller(std::string_view json) {
    ASSERT_TRUE(installUninstaller(msiexec()));
    writeText(msiexec().parent_path() / "uninstaller.json", json);
  }
  std::vector<boost::json::object> uninstallRuns() const {
    return readRecords(msiexec().parent_path() / "uninstall-runs.jsonl");
  }

  platform::TempDirForTests temp_;
  // Members are built in the order written: root_ needs temp_, and platformRoot_ needs root_.
  // Moving one of them up would read a member that doesn't exist yet.
  fs::path root_ = temp_.path() / "platform";
  base::ScopedEnv platformRoot_{"VLS_PLATFORM_ROOT", root_.string()};
  fs::path programFiles_, systemRoot_, commands_;
  std::shared_ptr<platform::FakeEnvironment> env_ = std::make_shared<platform::FakeEnvironment>();
  // Stands still until a test advances it, so no limit or poll can come due by itself while a real
  // process is slow to start.
  base::FakeClock clock_{base::Time::Unix(1733400000, 0)};
  // Filled by the executor's thread without a lock, so tests that use a second thread read it only
  // after joining.
  std::vector<std::string> events_;
  // Declared last and so destroyed first: it holds callbacks that capture the fixture and may hold
  // a pointer to clock_.
  softwareDeps deps_;
};

// A French table as winget prints it to a console. Two progress marks ended by a bare CR stand
// before the header on its line, and a count follows the rows. The rows cover a whole id, a cut id
// with one match, a cut id with two matches and a package of another source.
constexpr std::string_view kScanTable =
    "   -\r   \\\r"
    "Nom              ID                    Version   Disponible Source\r\n"
    "------------------------------------------------------------------\r\n"
    "7-Zip 23.01      7zip.7zip             23.01     24.08      winget\r\n"
    "Visual Studio C… Microsoft.VCRedist.2… 14.36     14.40      winget\r\n"
    "Mozilla Firefox  Mozilla.…             120.0     121.0      winget\r\n"
    "Store App        9NBLGGH4NNS1          1.0       1.1        msstore\r\n"
    "4 mises à niveau disponibles.\r\n";

TEST_F(SoftwareTest, TheScanResolvesCutIdsOnceAndLeavesOtherSourcesOut) {
  ASSERT_FALSE(installWinget(programFiles_, "1.9.2.0").empty());
  const fs::path winget = installWinget(programFiles_, "1.10.1.0");
  // The table is serialized as a JSON string because its CR, LF and backslash characters can't
  // stand raw inside the fixture.
  wingetFixture(std::string(R"({"scan": {"output": )") +
                boost::json::serialize(boost::json::value(kScanTable)) +
                R"(, "exit": 0},
                  "export": {"ids": ["Microsoft.VCRedist.2015+.x64", "Mozilla.Firefox",
                                     "Mozilla.Thunderbird", "7zip.7zip"]}})");
  agentv1::SoftwareUpdates u = scanSoftware(deps_, base::Background());
  EXPECT_EQ(u.error(), "");
  ASSERT_EQ(u.available_size(), 2);
  EXPECT_EQ(u.available(0).name(), "7-Zip 23.01");
  EXPECT_EQ(u.available(0).package_id(), "7zip.7zip");
  EXPECT_EQ(u.available(0).version(), "23.01");
  EXPECT_EQ(u.available(0).available(), "24.08");
  EXPECT_EQ(u.available(1).package_id(), "Microsoft.VCRedist.2015+.x64");  // one match
  // "Mozilla.…" matches two exported ids: dropped; msstore: left out.

  std::vector<boost::json::object> calls = wingetCalls();
  // One upgrade and one export: the table has two cut ids, but a single export serves them both.
  ASSERT_EQ(calls.size(), 2u);
  for (auto& c : calls) EXPECT_EQ(fs::path(std::string(c["exe"].as_string())), winget);
  EXPECT_EQ(strings(calls[0]["args"]),
            (std::vector<std::string>{"upgrade", "--include-unknown", "--accept-source-agreements",
                                      "--disable-interactivity"}));
  std::vector<std::string> exportArgs = strings(calls[1]["args"]);
  ASSERT_EQ(exportArgs.size(), 7u);
  EXPECT_EQ(exportArgs[0], "export");
  EXPECT_EQ(exportArgs[1], "--output");
  // The file goes to the folder that scriptDir returns. Only its folder and the start of its name
  // are checked, not the full name.
  EXPECT_EQ(fs::path(exportArgs[2]).parent_path(), commands_);
  EXPECT_TRUE(fs::path(exportArgs[2]).filename().string().starts_with("winget-export-"));
  EXPECT_EQ(exportArgs[3], "--source");
  EXPECT_EQ(exportArgs[4], "winget");
  EXPECT_TRUE(fs::is_empty(commands_)) << "the export file is deleted";
}

// Each case scripts one scan and counts the winget runs: none without winget, one when every id is
// whole, two when a cut id makes the export necessary.
TEST_F(SoftwareTest, ScanCases) {
  struct Case {
    const char* name;
    bool winget;
    std::string fixture;
    std::vector<std::string> ids;
    std::string error;
    size_t calls;
  };
  const std::string whole =
      "Name   Id        Version Available\n----------------------------------\n"
      "Git    Git.Git   2.40    2.45\n";
  auto scan = [](const std::string& output, uint32_t code) {
    return R"({"scan": {"output": )" + boost::json::serialize(boost::json::value(output)) +
           R"(, "exit": )" + std::to_string(code) + "}, \"export\": {\"none\": true}}";
  };
  // A failing code becomes an error only when no row was read, and 0x8A15002B, nothing to update,
  // is no error at all. The error text quotes just the first line of the output, so "suite" is
  // missing from it. A cut id that can't be resolved loses its row without any error.
  const Case cases[] = {
      {"no winget", false, "{}", {}, kWingetMissingText, 0},
      {"whole ids are never looked up", true, scan(whole, 0), {"Git.Git"}, "", 1},
      {"rows read from a failing run are kept", true, scan(whole, 0x8A150107), {"Git.Git"}, "", 1},
      {"nothing to update", true, scan("Aucune mise à jour disponible.", 0x8A15002B), {}, "", 1},
      {"a failing run without rows",
       true,
       scan("Échec de la source\nsuite", 0x8A150107),
       {},
       "Recherche winget impossible : Pas d'accès à Internet (code 0x8A150107). Échec de la "
       "source",
       1},
      {"a cut id without export file",
       true,
       scan("Name   Id        Version Available\n----------------------------------\n"
            "Vim    vim.…     9.0     9.1\n",
            0),
       {},
       "",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes winget together with the calls recorded by the previous case, so the count below
    // belongs to this case alone.
    fs::remove_all(programFiles_);
    if (c.winget) {
      ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
    }
    wingetFixture(c.fixture);
    agentv1::SoftwareUpdates u = scanSoftware(deps_, base::Background());
    EXPECT_EQ(u.error(), c.error);
    std::vector<std::string> ids;
    for (const auto& a : u.available()) ids.push_back(a.package_id());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(wingetCalls().size(), c.calls);
  }
}

// Three ids give three kinds of result: nothing to update, failed and updated. Only the second
// counts as a failure, but it is enough to make the whole command fail.
TEST_F(SoftwareTest, UpdateByIdsReportsEachAndKeepsTheDetailsOfFailures) {
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  // The exit codes are decimal: 2316632107 is 0x8A15002B (nothing to update) and 2316632321 is
  // 0x8A150101 (the program is open).
  wingetFixture(R"({"ids": {
      "Git.Git": {"output": "Aucune mise à jour applicable trouvée.", "exit": 2316632107},
      "Mozilla.Firefox": {"output": "Installation...\nLe programme est ouvert.\n", "exit": 2316632321},
      "7zip.7zip": {"output": "Installé", "exit": 0}}})");
  cmdOutcome o =
      updateSoftware(deps_, base::Background(), {{"Git.Git", "Mozilla.Firefox", "7zip.7zip"}});
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  // With several runs there is no single winget code to hand on, so the command reports 1 and the
  // line of the failed id carries its own code.
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.error, "1 logiciel(s) sur 3 n'ont pas pu être mis à jour.");
  // One line for each id in the order asked, then the output of the failed ones only. The text of
  // Git.Git is not repeated, and the final line break of the Firefox output is trimmed.
  EXPECT_EQ(o.output,
            "Git.Git : déjà à jour\n"
            "Mozilla.Firefox : Le logiciel est ouvert sur le poste : fermez-le puis recommencez "
            "(code 0x8A150101)\n"
            "7zip.7zip : mis à jour\n\n"
            "Détails :\n"
            "— Mozilla.Firefox\nInstallation...\nLe programme est ouvert.");
  // Asked once for the whole batch, not once for each id, and also when one of the ids failed.
  EXPECT_EQ(events_, (std::vector<std::string>{"inventaire", "recherche"}));
  std::vector<boost::json::object> calls = wingetCalls();
  ASSERT_EQ(calls.size(), 3u);
  // The second call belongs to the second id: each package has its own run, in the order asked.
  EXPECT_EQ(
      strings(calls[1]["args"]),
      (std::vector<std::string>{"upgrade", "--id", "Mozilla.Firefox", "--exact",
                                "--include-unknown", "--silent", "--accept-package-agreements",
                                "--accept-source-agreements", "--disable-interactivity"}));
}

// An empty list of ids means every package, done by a single winget run with --all, whose exit
// code and output become those of the command.
TEST_F(SoftwareTest, UpdateOfAllPackages) {
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  std::string lines;
  // More lines than the report keeps: of 70, the last 60 stay, from "ligne 11" to "ligne 70",
  // after a first line "…" that shows the cut.
  for (int i = 1; i <= 70; ++i) lines += "ligne " + std::to_string(i) + "\n";
  wingetFixture(R"({"all": {"output": )" + boost::json::serialize(boost::json::value(lines)) +
                R"(, "exit": 2316632107}})");
  cmdOutcome o = updateSoftware(deps_, base::Background(), {});
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  // The code 2316632107 doesn't fit in a signed 32-bit integer and comes out as -1978335189, hence
  // the cast. It is kept although the status says succeeded, because nothing to update is no
  // failure.
  EXPECT_EQ(o.exitCode, static_cast<int32_t>(0x8A15002B));  // the code stays
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.output.starts_with("…\nligne 11\n")) << o.output;
  EXPECT_TRUE(o.output.ends_with("\nligne 70"));
  EXPECT_EQ(strings(wingetCalls()[0]["args"]),
            (std::vector<std::string>{"upgrade", "--all", "--include-unknown", "--silent",
                                      "--accept-package-agreements", "--accept-source-agreements",
                                      "--disable-interactivity"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"inventaire", "recherche"}));
}

// No winget is installed, so the command is rejected as a whole, without a line for each id. The
// inventory and the scan are still requested.
TEST_F(SoftwareTest, WithoutWingetAnUpdateByIdsEndsAtOnce) {
  cmdOutcome o = updateSoftware(deps_, base::Background(), {{"A.B", "C.D"}});
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_REJECTED);
  EXPECT_EQ(o.error, kWingetMissingText);
  EXPECT_EQ(events_, (std::vector<std::string>{"inventaire", "recherche"}));
}

// Four ids that never end: 1,800 s each, then the rest of the 6,600 s, then nothing.
TEST_F(SoftwareTest, UpdateByIdsStaysWithinItsBudget) {
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  // A hanging id ends only when its limit stops it. E.E would end at once, but it must never be
  // started, since the budget is spent by then.
  wingetFixture(R"({"ids": {"A.A": {"hang": true}, "B.B": {"hang": true},
                            "C.C": {"hang": true}, "D.D": {"hang": true}, "E.E": {}}})");
  useFakeClock();
  cmdOutcome o;
  std::atomic<bool> done = false;
  // The executor blocks until its runs end, so it needs a thread of its own while this one moves
  // the clock.
  std::thread run([&] {
    o = updateSoftware(deps_, base::Background(), {{"A.A", "B.B", "C.C", "D.D", "E.E"}});
    done = true;
  });
  // Three full limits use 5,400 s of the 6,600 s, which leaves 1,200 s for the fourth id and
  // nothing for the fifth.
  const base::Duration limits[] = {1800s, 1800s, 1800s, 1200s};
  for (size_t i = 0; i < 4; ++i) {
    // The recorded call shows that the process has started, and the wait below that its limit is
    // set. Advancing the clock earlier would spend time before that limit was counting, and the
    // run would then outlast the steps of this loop.
    ASSERT_TRUE(Eventually([&] { return wingetCalls().size() == i + 1; }, kAcrossProcesses));
    ASSERT_TRUE(clock_.WaitForTimers(1));
    // Short of the limit nothing happens; at the limit the run is stopped.
    clock_.Advance(limits[i] - 1s);
    EXPECT_EQ(wingetCalls().size(), i + 1);
    clock_.Advance(1s);
  }
  // The outcome is written by the other thread, so it is read only after this join.
  run.join();
  // E.E was never started, yet it counts among the five failures and has its own line in the
  // report.
  EXPECT_EQ(wingetCalls().size(), 4u);
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.error, "5 logiciel(s) sur 5 n'ont pas pu être mis à jour.");
  EXPECT_TRUE(
      o.output.starts_with("A.A : Durée maximale dépassée (30m0s) : exécution arrêtée\n"
                           "B.B : Durée maximale dépassée (30m0s) : exécution arrêtée\n"
                           "C.C : Durée maximale dépassée (30m0s) : exécution arrêtée\n"
                           "D.D : Durée maximale dépassée (20m0s) : exécution arrêtée\n"
                           "E.E : non traité (durée maximale atteinte)\n\nDétails :\n— A.A\n"))
      << o.output;
}

// Three installations in a row: one with a name, one that fails and one without a name.
TEST_F(SoftwareTest, InstallForEveryUser) {
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  wingetFixture(R"({"ids": {"7zip.7zip": {"output": "Trouvé 7-Zip\nInstallé", "exit": 0},
                            "Bad.One": {"output": "Aucun programme", "exit": 2316632081}}})");
  cmdOutcome ok = installSoftware(deps_, base::Background(), {"7zip.7zip", "7-Zip"});
  EXPECT_EQ(ok.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(ok.output,
            "7-Zip installé pour tous les utilisateurs du poste.\n\nTrouvé 7-Zip\nInstallé");
  EXPECT_EQ(
      strings(wingetCalls()[0]["args"]),
      (std::vector<std::string>{"install", "--id", "7zip.7zip", "--exact", "--source", "winget",
                                "--scope", "machine", "--silent", "--accept-package-agreements",
                                "--accept-source-agreements", "--disable-interactivity"}));
  // The code 2316632081 is 0x8A150011, which has a sentence of its own in the error. What winget
  // printed stays in the output and is not mixed into it.
  cmdOutcome bad = installSoftware(deps_, base::Background(), {"Bad.One", ""});
  EXPECT_EQ(bad.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(bad.output, "Aucun programme");
  EXPECT_EQ(bad.error,
            "Aucun programme d'installation adapté à ce poste (logiciel réservé à un utilisateur "
            "?) (code 0x8A150011).");
  // Without a name the report falls back on the package id.
  cmdOutcome noName = installSoftware(deps_, base::Background(), {"7zip.7zip", ""});
  EXPECT_TRUE(noName.output.starts_with("7zip.7zip installé pour tous")) << noName.output;
  // Two requests for each of the three installations, the failed one included.
  EXPECT_EQ(events_.size(), 6u);
}

// Each case goes from a fixture and a requested name to the full outcome, the state of the entry
// and the number of runs. These cases use the real clock, so the one that removes its entry 1,000
// ms after the end really waits for it.
TEST_F(SoftwareTest, UninstallCases) {
  struct Case {
    const char* name;
    std::string uninstaller;  // its fixture; empty: none is installed
    // The name the request carries, which must equal the DisplayName of the entry exactly: "7-Zip
    // " with a trailing space is already another program.
    std::string params_name;
    agentv1::CommandStatus status;
    int32_t exitCode;
    std::string output;
    std::string error;
    bool gone;
    size_t runs;
  };
  const std::string key = "64:" + std::string(kGuid);
  // "KEY" stands for the id of the entry. The codes 3010 and 1605 count as success with a note,
  // while 1618 and 1603 are failures. Each is kept as the exit code, and -1 means that no
  // uninstaller ran.
  const Case cases[] = {
      {"removed at once", R"({"exit": 0, "output": "fini", "remove": "KEY"})", "7-Zip",
       agentv1::COMMAND_STATUS_SUCCEEDED, 0, "7-Zip a été désinstallé.\nfini", "", true, 1},
      {"removed by a process of its own after the uninstaller ended",
       R"({"exit": 0, "remove": "KEY", "remove_after_ms": 1000})", "7-Zip",
       agentv1::COMMAND_STATUS_SUCCEEDED, 0, "7-Zip a été désinstallé.", "", true, 1},
      {"MSI restart needed", R"({"exit": 3010, "remove": "KEY"})", "7-Zip",
       agentv1::COMMAND_STATUS_SUCCEEDED, 3010,
       "7-Zip a été désinstallé. Redémarrage du poste nécessaire pour terminer la "
       "désinstallation.",
       "", true, 1},
      {"MSI already gone", R"({"exit": 1605, "remove": "KEY"})", "7-Zip",
       agentv1::COMMAND_STATUS_SUCCEEDED, 1605,
       "7-Zip a été désinstallé. Le logiciel n'était déjà plus installé.", "", true, 1},
      {"MSI busy", R"({"exit": 1618, "output": "occupé"})", "7-Zip", agentv1::COMMAND_STATUS_FAILED,
       1618, "occupé",
       "Une autre installation est en cours sur le poste : réessayez dans quelques minutes.", false,
       1},
      {"refused", R"({"exit": 1603})", "7-Zip", agentv1::COMMAND_STATUS_FAILED, 1603, "",
       "Désinstallation refusée par le logiciel (code 1603).", false, 1},
      {"renamed since the inventory: nothing runs", R"({"exit": 0, "remove": "KEY"})", "7-Zip ",
       agentv1::COMMAND_STATUS_REJECTED, -1, "",
       "Le logiciel a changé sur ce poste depuis le dernier inventaire : rouvrez la fiche et "
       "recommencez.",
       false, 0},
      {"no uninstaller on the PC", "", "7-Zip", agentv1::COMMAND_STATUS_FAILED, -1, "",
       "Désinstalleur introuvable sur le poste : " + msiexec().string(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one fixture, so each starts by deleting the uninstaller and its records and by
    // writing the entry again. Otherwise the last case would find an uninstaller, and the counts
    // would add up.
    fs::remove(msiexec());
    fs::remove(msiexec().parent_path() / "uninstall-runs.jsonl");
    addEntry(std::string(kGuid), "7-Zip", "MsiExec.exe /X" + std::string(kGuid), "", true);
    if (!c.uninstaller.empty()) {
      std::string spec = c.uninstaller;
      // Only the first "KEY" is replaced, which is enough because no fixture has more than one; a
      // fixture without it is left as it is.
      if (size_t at = spec.find("KEY"); at != std::string::npos) spec.replace(at, 3, key);
      uninstaller(spec);
    }
    events_.clear();
    cmdOutcome o = uninstallSoftware(deps_, base::Background(), {key, c.params_name});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(!entryPresent(key), c.gone);
    std::vector<boost::json::object> runs = uninstallRuns();
    // Fatal, because runs[0] is read below.
    ASSERT_EQ(runs.size(), c.runs);
    // The follow-ups are asked only when an uninstaller ran, whatever its result; a request that
    // stopped earlier changed nothing on the PC.
    if (c.runs > 0) {
      EXPECT_EQ(fs::path(std::string(runs[0]["cwd"].as_string())), systemRoot_ / "System32");
      EXPECT_EQ(events_, (std::vector<std::string>{"inventaire", "recherche"}));
      // The arguments are built from the product code: the entry itself says only "/X" and the
      // code, which would show windows and might restart the PC.
      EXPECT_EQ(strings(runs[0]["args"]),
                (std::vector<std::string>{"/x", std::string(kGuid), "/qn", "/norestart",
                                          "REBOOT=ReallySuppress"}));
    } else {
      EXPECT_TRUE(events_.empty());
    }
  }
}

TEST_F(SoftwareTest, AnEntryAlreadyGoneOrWithoutSilentRemoval) {
  // No such entry was ever written. The goal is already met, so this is a success, and only the
  // inventory, which still listed the program, is refreshed.
  cmdOutcome gone = uninstallSoftware(deps_, base::Background(), {"64:Parti", "Parti"});
  EXPECT_EQ(gone.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(gone.output, "Parti n'est déjà plus installé sur ce poste.");
  EXPECT_EQ(events_, std::vector<std::string>{"inventaire"});

  // Neither a quiet command nor the Windows Installer mark: the plain command might wait for a
  // user's answer, so it is refused.
  addEntry("Manuel", "Manuel", "C:\\m\\setup.exe");
  cmdOutcome manual = uninstallSoftware(deps_, base::Background(), {"64:Manuel", "Manuel"});
  EXPECT_EQ(manual.status, agentv1::COMMAND_STATUS_REJECTED);
  EXPECT_EQ(manual.error,
            "Ce logiciel ne propose pas de désinstallation silencieuse : désinstallez-le en "
            "prenant la main.");
}

// Watched every 3 s for 120 s after the run: an entry that stays gets the restart hint, unless
// an MSI note says why.
TEST_F(SoftwareTest, AnEntryStillListedAfterTheWatch) {
  const std::string key = "64:" + std::string(kGuid);
  // Neither script removes the entry, so both runs go through the whole watch. They differ only in
  // whether the exit code has a note.
  for (int code : {0, 3010}) {
    SCOPED_TRACE(code);
    addEntry(std::string(kGuid), "7-Zip", "MsiExec.exe /X" + std::string(kGuid), "", true);
    uninstaller(R"({"exit": )" + std::to_string(code) + "}");
    useFakeClock();
    cmdOutcome o;
    // Atomic because this thread polls it while the other may be setting it.
    std::atomic<bool> done = false;
    std::thread run([&] {
      o = uninstallSoftware(deps_, base::Background(), {key, "7-Zip"});
      done = true;
    });
    // Time moves only while the watch waits for its next poll: the uninstaller's limit of
    // 900 s and the output drain of 5 s are other waits, left alone however long the process
    // takes to start and end. The first poll follows the process's end, hence the patience for
    // other processes. 40 polls of 3 s, then the outcome.
    for (int poll = 0; poll < 40; ++poll) {
      SCOPED_TRACE(poll);
      // The wait asks for a timer due within one poll, and each advance is exactly one poll, so
      // the watch takes one step for each turn of the loop.
      ASSERT_TRUE(clock_.WaitForTimerDueWithin(
          kUninstallPoll, poll == 0 ? kAcrossProcesses.limit : kInProcess.limit));
      clock_.Advance(kUninstallPoll);
    }
    // The clock doesn't move any more, so the outcome has to follow from the fortieth poll; a
    // longer watch would fail here.
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
    run.join();
    EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED);
    EXPECT_EQ(o.exitCode, code);
    // With 0 there is nothing to explain the remaining entry, so the hint is given. With 3010 the
    // note already speaks of a restart and takes its place.
    EXPECT_EQ(o.output, code == 0 ? "Désinstallation terminée, mais 7-Zip apparaît encore : un "
                                    "redémarrage du poste est peut-être nécessaire."
                                  : "7-Zip a été désinstallé. Redémarrage du poste nécessaire "
                                    "pour terminer la désinstallation.");
    EXPECT_TRUE(entryPresent(key));
  }
}

// The uninstaller never ends by itself, so its limit of 900 s has to stop it, and the error is the
// sentence about the limit, not one about the exit code.
TEST_F(SoftwareTest, AnUninstallerPastItsLimitKeepsTheProcessRunnersText) {
  const std::string key = "64:" + std::string(kGuid);
  addEntry(std::string(kGuid), "7-Zip", "MsiExec.exe /X" + std::string(kGuid), "", true);
  uninstaller(R"({"hang": true})");
  useFakeClock();
  cmdOutcome o;
  std::thread run([&] { o = uninstallSoftware(deps_, base::Background(), {key, "7-Zip"}); });
  // First the process has to be running, then its limit has to be set; only then does moving the
  // clock by the whole limit stop it.
  ASSERT_TRUE(Eventually([&] { return uninstallRuns().size() == 1; }, kAcrossProcesses));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(900s);
  // The clock isn't advanced again, so this ends only because a stopped uninstaller is not
  // followed by the watch, although the entry is still there.
  run.join();
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.error, "Durée maximale dépassée (15m0s) : exécution arrêtée.");
  EXPECT_EQ(events_, (std::vector<std::string>{"inventaire", "recherche"}));
}
#endif

}  // namespace
}  // namespace vls::core
