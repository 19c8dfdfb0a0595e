// winget's tables and output, its exit codes, and finding and running it: the stand-in winget.exe
// of tests/stand_ins under a test ProgramFiles (Linux; the tables are pure and run everywhere).
#include "agent/internal/core/commands/winget.hpp"

#include <gtest/gtest.h>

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

// Each case isolates one rule of the cleaning, and the expected text shows what must survive it as
// well as what must go.
TEST(CleanWingetOutputTest, Cases) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // In the CR case, "  -\\r  \\\\\\r  Trouvé : x" keeps only what follows its last CR, and the
  // final trim removes the two blanks before "Trouvé". The line of four dashes passes because a
  // spinner frame has at most 3 characters.
  const Case cases[] = {
      {"CR LF made LF, blanks at both ends trimmed", "\r\n  Nom  Id \r\nA   b  \r\n\r\n",
       "Nom  Id\nA   b"},
      {"spinner frames dropped", "-\n\\\n|\n/\n  -\\ \nFin", "Fin"},
      {"four spinner characters are text", "----\nFin", "----\nFin"},
      {"progress bars dropped", "  ██████▒▒▒▒  1.2 MB / 3 MB\nInstallé", "Installé"},
      {"only what follows the last CR of a line", "  -\r  \\\r  Trouvé : x\nfin",
       "Trouvé : x\nfin"},
      {"an empty line stays", "un\n\ndeux", "un\n\ndeux"},
      {"a line of blanks is kept empty", "un\n   \ndeux", "un\n\ndeux"},
      {"nothing", "", ""},
  };
  // EXPECT lets the loop go on after a failure, and the name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(cleanWingetOutput(c.in), c.want) << c.name;
}

// Rows are compared with wingetRow's defaulted equality, so all five columns must match, the empty
// Source of a four-column table included.
TEST(ParseWingetTableTest, Cases) {
  using R = wingetRow;
  struct Case {
    const char* name;
    std::string_view in;
    std::vector<wingetRow> want;
  };
  // In the first case the closing sentence has 29 code points while Version starts at 39, so its
  // version is empty and it is dropped. "Nom du logiciel" makes three starts, giving seven in all,
  // and a header must have 4 or 5. In the case with two tables, the second Git row is not read: it
  // follows the empty line that closed the first table, and no separator stands directly below a
  // header there.
  const Case cases[] = {
      {"five columns, every row",
       "Nom              ID                    Version   Disponible Source\n"
       "------------------------------------------------------------------\n"
       "7-Zip 23.01      7zip.7zip             23.01     24.08      winget\n"
       "Visual Studio C… Microsoft.VCRedist.2… 14.36     14.40      winget\n"
       "Store App        9NBLGGH4NNS1          1.0       1.1        msstore\n"
       "3 mises à niveau disponibles.",
       {R{"7-Zip 23.01", "7zip.7zip", "23.01", "24.08", "winget"},
        R{"Visual Studio C…", "Microsoft.VCRedist.2…", "14.36", "14.40", "winget"},
        R{"Store App", "9NBLGGH4NNS1", "1.0", "1.1", "msstore"}}},
      {"four columns, no source",
       "Name   Id        Version Available\n"
       "----------------------------------\n"
       "Git    Git.Git   2.40    2.45",
       {R{"Git", "Git.Git", "2.40", "2.45", ""}}},
      {"titles of one word separated by single blanks",
       "Name Id Version Available Source\n"
       "--------------------------------\n"
       "Abc  X.Y 1.0     2.0       winget",
       {R{"Abc", "X.Y", "1.0", "2.0", "winget"}}},
      {"a row shorter than the Available column is dropped",
       "Name   Id        Version Available\n"
       "----------------------------------\n"
       "Git    Git.Git   2.40\n"
       "Vim    vim.vim   9.0     9.1",
       {R{"Vim", "vim.vim", "9.0", "9.1", ""}}},
      {"an invalid id is dropped, a cut one kept as printed",
       "Name   Id        Version Available\n"
       "----------------------------------\n"
       "Bad    -x.y      1       2\n"
       "Bad    ARP\\Machi 1       2\n"
       "Cut    Mozilla.… 1       2",
       {R{"Cut", "Mozilla.…", "1", "2", ""}}},
      {"columns count code points: accents and the ellipsis are one each",
       "Nom    Identité  Version Disponible\n"
       "-----------------------------------\n"
       "Élèves Ed.Paquet 1.0     2.0",
       {R{"Élèves", "Ed.Paquet", "1.0", "2.0", ""}}},
      {"a header of a title of two words counts as two columns",
       "Nom du logiciel   Id      Version   Disponible Source\n"
       "------------------------------------------------------\n"
       "Abc               X.Y     1.0       2.0        winget",
       {}},
      {"a header of three columns opens nothing",
       "Name   Id        Version\n"
       "------------------------\n"
       "Git    Git.Git   2.40",
       {}},
      {"a separator on the first line has no header", "----------\nGit Git.Git 1 2", {}},
      {"the rows end at an empty line; every table is read",
       "Name   Id        Version Available\n"
       "----------------------------------\n"
       "Git    Git.Git   2.40    2.45\n"
       "\n"
       "Git    Git.Git   2.40    2.45\n"
       "Les paquets suivants ont une version épinglée :\n"
       "Name   Id        Version Available\n"
       "----------------------------------\n"
       "Vim    vim.vim   9.0     9.1",
       {R{"Git", "Git.Git", "2.40", "2.45", ""}, R{"Vim", "vim.vim", "9.0", "9.1", ""}}},
      {"a separator shorter than 10 characters is a row",
       "Name   Id        Version Available\n"
       "---------\n",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWingetTable(c.in), c.want) << c.name;
}

// Starts 7, 15 and 17 are code points. "É" and "è" take two bytes each, so the second column
// really begins at byte 9; cutting at byte 7 would shift the text.
TEST(ParseWingetTableTest, SlicesAtCodePoints) {
  // "Éd.Paquet…" starts at the 8th character, whatever the bytes of "É".
  EXPECT_EQ(sliceColumns("Élève  Éd.Paq… 1 2", {0, 7, 15, 17}),
            (std::vector<std::string>{"Élève", "Éd.Paq…", "1", "2"}));
  // The line has two code points, so the column starting at 5 comes back empty instead of being
  // left out.
  EXPECT_EQ(sliceColumns("ab", {0, 5}), (std::vector<std::string>{"ab", ""}));
  // Ten dashes are the least accepted, and blanks around them do not count.
  EXPECT_TRUE(isSeparator("  ----------  "));
  // Nine dashes, one below the minimum.
  EXPECT_FALSE(isSeparator("---------"));
  // Long enough, but one other character is enough to refuse it.
  EXPECT_FALSE(isSeparator("-----+-----"));
}

TEST(WingetErrorTest, KnownAndUnknownCodes) {
  EXPECT_EQ(wingetError(0x8A150101),
            "Le logiciel est ouvert sur le poste : fermez-le puis recommencez (code 0x8A150101).");
  // The known text ends with its own parenthesis, and the code still follows in a second one.
  EXPECT_EQ(wingetError(0x8A150011),
            "Aucun programme d'installation adapté à ce poste (logiciel réservé à un utilisateur "
            "?) (code 0x8A150011).");
  EXPECT_EQ(wingetError(0x8A15010D), "Une autre version est déjà installée (code 0x8A15010D).");
  // Small codes are padded to eight hexadecimal digits.
  EXPECT_EQ(wingetError(1), "winget a échoué (code 0x00000001).");
  // A large code absent from the table gets the general text too.
  EXPECT_EQ(wingetError(0x80070005), "winget a échoué (code 0x80070005).");
}

TEST(PackageVersionTest, NumbersCompareAsNumbers) {
  using V = std::vector<int64_t>;
  EXPECT_EQ(packageVersion("Microsoft.DesktopAppInstaller_1.10.1.0_x64__8wekyb3d8bbwe"),
            (V{1, 10, 1, 0}));
  // "x" is no number and counts 0, but it keeps its place, so 3 stays the third part.
  EXPECT_EQ(packageVersion("A_1.x.3_b"), (V{1, 0, 3}));
  // As text, "1.9" would sort after "1.10"; as numbers, 9 is below 10.
  EXPECT_LT(packageVersion("A_1.9.2.0_x"), packageVersion("A_1.10.1.0_x"));
  EXPECT_LT(packageVersion("A_1.10_x"), packageVersion("A_1.10.0_x"));  // a prefix is lower
  EXPECT_EQ(wingetArchitecture("amd64"), "x64");
  EXPECT_EQ(wingetArchitecture("arm64"), "arm64");
  EXPECT_EQ(wingetArchitecture("386"), "x86");
}

#ifndef _WIN32
class WingetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programFiles_ = temp_.path() / "Program Files";
    // env_ and deps_.environment are the same object, so findWinget called directly and through
    // runWinget search the same place.
    env_->Set("ProgramFiles", programFiles_.string());
    deps_.environment = env_;
    deps_.process.processes = platform::NewSystemForTests(temp_.path() / "platform").processes;
    deps_.process.codePages = std::make_shared<platform::FakeCodePages>();
  }
  std::vector<boost::json::object> calls() const {
    return readRecords(programFiles_ / "winget-calls.jsonl");
  }

  // Declared first, so destroyed last: the folder is still there while the members that use paths
  // inside it are torn down.
  platform::TempDirForTests temp_;
  fs::path programFiles_;
  std::shared_ptr<platform::FakeEnvironment> env_ = std::make_shared<platform::FakeEnvironment>();
  wingetDeps deps_;
};

TEST_F(WingetTest, TheHighestVersionOfThisArchitectureIsFound) {
  // Nothing is installed yet, so WindowsApps cannot be opened and the search ends with the missing
  // text.
  EXPECT_EQ(findWinget(*env_).error().message(), kWingetMissingText);
  // The two versions are chosen so that comparing them as text would pick the wrong one.
  const fs::path older = installWinget(programFiles_, "1.9.2.0");
  const fs::path newer = installWinget(programFiles_, "1.10.1.0");
  // This one would win on version alone. On a build for another architecture, the folder pattern
  // rules it out before versions are compared.
  ASSERT_FALSE(installWinget(programFiles_, "1.99.0.0", "arm64").empty());
  // A folder of the right name without winget.exe in it is no candidate.
  fs::create_directories(appInstallerDir(programFiles_, "2.0.0.0"));
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  // The same environment that gave an error above now gives a path, because the search keeps
  // nothing from one call to the next.
  ASSERT_TRUE(findWinget(*env_)) << findWinget(*env_).error().message();
  EXPECT_EQ(*findWinget(*env_), newer);
}

// The three ids cover a code with a known text, a success, and a failure whose code is not in the
// table.
TEST_F(WingetTest, RunsInItsFolderWithTheTwoFlagsLastAndNamesItsErrors) {
  const fs::path exe = installWinget(programFiles_, "1.10.1.0");
  // JSON has no hexadecimal numbers: 2316632321 is 0x8A150101. In this raw string the \\r and \\n
  // are escapes for the JSON reader, which turns them into real control characters.
  writeText(programFiles_ / "winget.json",
            R"({"ids": {"A.B": {"output": "  -\r  \\\rÉchec\r\n", "exit": 2316632321},
                        "C.D": {"output": "ok", "exit": 0},
                        "E.F": {"exit": 7}}})");
  cmdOutcome open = runWinget(deps_, base::Background(), 60s, {"upgrade", "--id", "A.B"});
  EXPECT_EQ(open.status, agentv1::COMMAND_STATUS_FAILED);
  // The outcome holds the code as a signed 32-bit number, hence the cast of the expected value.
  EXPECT_EQ(open.exitCode, static_cast<int32_t>(0x8A150101));
  // The CR LF becomes LF, what follows the last remaining CR is kept, and the final trim removes
  // the line end.
  EXPECT_EQ(open.output, "Échec");
  EXPECT_EQ(open.error,
            "Le logiciel est ouvert sur le poste : fermez-le puis recommencez (code 0x8A150101).");
  cmdOutcome ok = runWinget(deps_, base::Background(), 60s, {"upgrade", "--id", "C.D"});
  EXPECT_EQ(ok.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  // A successful run never goes through wingetError, so its error stays empty.
  EXPECT_EQ(ok.error, "");
  cmdOutcome other = runWinget(deps_, base::Background(), 60s, {"upgrade", "--id", "E.F"});
  EXPECT_EQ(other.error, "winget a échoué (code 0x00000007).");

  std::vector<boost::json::object> seen = calls();
  // ASSERT rather than EXPECT, since the lines below read seen[0].
  ASSERT_EQ(seen.size(), 3u);
  // The caller's arguments come first and in order, with the two added flags at the end.
  EXPECT_EQ(strings(seen[0]["args"]),
            (std::vector<std::string>{"upgrade", "--id", "A.B", "--accept-source-agreements",
                                      "--disable-interactivity"}));
  EXPECT_EQ(fs::path(std::string(seen[0]["cwd"].as_string())), exe.parent_path());
  EXPECT_EQ(fs::path(std::string(seen[0]["exe"].as_string())), exe);
}

TEST_F(WingetTest, WithoutWingetNothingRuns) {
  cmdOutcome o = runWinget(deps_, base::Background(), 60s, {"upgrade"});
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_REJECTED);
  // -1 stands for a run that gave no exit code, which is why runWinget never looks it up as one of
  // winget's.
  EXPECT_EQ(o.exitCode, -1);
  EXPECT_EQ(o.error, kWingetMissingText);
  EXPECT_EQ(o.output, "");
}

// The runner's own texts stay: a run stopped at its limit ends with code 1, which is no
// winget code.
TEST_F(WingetTest, ATimeLimitKeepsTheProcessRunnersText) {
  ASSERT_FALSE(installWinget(programFiles_, "1.10.1.0").empty());
  writeText(programFiles_ / "winget.json", R"({"ids": {"A.B": {"hang": true}}})");
  // With a fake clock the half-hour limit is reached at once, and only when the test moves the
  // time.
  base::FakeClock clock(base::Time::Unix(1700000000, 0));
  deps_.process.clock = &clock;
  cmdOutcome o;
  // runWinget blocks until the process ends, so it needs its own thread while the test moves the
  // clock.
  std::thread run([&] {
    o = runWinget(deps_, base::Background(), 1800s, {"upgrade", "--id", "A.B"});
  });
  // The record is written before the stand-in waits: the limit is armed by then.
  ASSERT_TRUE(base::testing::Eventually([&] { return calls().size() == 1; },
                                        base::testing::kAcrossProcesses));
  // The clock must not move before the limit's timer exists: a limit counted from the later time
  // would not be reached, and the run would hang.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(1800s);
  // `o` is written by the other thread, so it may be read only after the join.
  run.join();
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  // FAILED with code 1 would otherwise meet the conditions for a winget text; only the `stopped`
  // mark keeps the runner's text below.
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.error, "Durée maximale dépassée (30m0s) : exécution arrêtée.");

  auto [stopped, stop] = base::WithCancel(base::Background());
  // The context is cancelled before the run begins, and the clock no longer moves, so the stop is
  // what ends this run, not the limit.
  stop();
  cmdOutcome s = runWinget(deps_, stopped, 1800s, {"upgrade", "--id", "A.B"});
  EXPECT_EQ(s.exitCode, 1);
  // The second way of being stopped has its own text, and it too is left as the runner wrote it.
  EXPECT_EQ(s.error, "Agent arrêté pendant l'exécution.");
}
#endif

}  // namespace
}  // namespace vls::core
