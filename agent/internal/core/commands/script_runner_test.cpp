// Scripts run through the interpreters of interpreters_for_tests.hpp: on Linux the stand-ins of
// tests/stand_ins, which check the command line and the file's header byte for byte and then run
// the body as sh; on Windows the system's cmd.exe and a stand-in powershell.exe that runs the
// body as a cmd script.
#include "agent/internal/core/commands/script_runner.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/internal/core/commands/interpreters_for_tests.hpp"
#include "agent/internal/core/commands/script_files.hpp"
#include "agent/internal/platform/fake/fake_code_pages.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Binary mode keeps CR LF as two bytes on Windows too; in text mode the byte-for-byte comparisons
// would not see the real line endings.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The order is whatever the directory iterator gives, so this suits checks for an empty folder,
// not comparisons of several names.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

#ifdef _WIN32
constexpr bool kUnixModes = false;
constexpr bool kCmdIsAStandIn = false;
#else
constexpr bool kUnixModes = true;
constexpr bool kCmdIsAStandIn = true;
#endif
constexpr const char* kNoUnixModes =
    "Unix file modes have no Windows counterpart (the file inherits its folder's security)";

// The timeout is in seconds; the default of 300 is far above what these short scripts take.
protocol::ScriptParams params(std::string shell, std::string script, int64_t timeout = 300) {
  return protocol::ScriptParams{std::move(shell), std::move(script), timeout};
}

// Gives every test a private system root with the interpreters installed in it, an empty commands
// folder and dependencies pointing at both. SystemRoot comes from a fake environment, so the
// interpreters are looked up there and not in the machine's own setting.
class ScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    // Blanks in the paths, so the quoting of both command lines is exercised.
    systemRoot_ = temp_.path() / "Win dows";
    commands_ = temp_.path() / "Program Data" / "state" / "commandes";
    ASSERT_TRUE(installInterpreters(systemRoot_));
    fs::create_directories(commands_);
    env_->Set("SystemRoot", systemRoot_.string());
    deps_.environment = env_;
    // Reads `commands_` through `this` at each call; a test replaces this function to imitate a
    // folder that cannot be had.
    deps_.scriptDir = [this]() -> base::Result<fs::path> { return commands_; };
    deps_.process.processes = platform::NewSystemForTests(temp_.path() / "platform").processes;
    deps_.process.codePages = std::make_shared<platform::FakeCodePages>();
  }

  platform::TempDirForTests temp_;
  fs::path systemRoot_, commands_;
  std::shared_ptr<platform::FakeEnvironment> env_ = std::make_shared<platform::FakeEnvironment>();
  scriptDeps deps_;
};

// Both line endings must give the same output under all three shells, and the file must be gone
// after each run, as the next one uses the same id and thus the same name.
TEST_F(ScriptRunnerTest, EveryShellRunsItsScriptWhateverItsLineEndings) {
  for (const char* shell : {"cmd", "powershell", "sh"}) {
    for (const char* script : {"echo un\necho deux", "echo un\r\necho deux\r\n"}) {
      SCOPED_TRACE(std::string(shell) + ": " + script);
      cmdOutcome o = runScript(deps_, base::Background(), "cmd-1", params(shell, script));
      EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED) << o.output;
      EXPECT_EQ(o.exitCode, 0);
      EXPECT_EQ(o.output, outputLines("un\ndeux\n"));
      EXPECT_TRUE(entries(commands_).empty()) << "the script file is deleted";
    }
  }
}

TEST_F(ScriptRunnerTest, TheFileHoldsTheExactBytesUnderItsNameWithMode0600) {
  struct Case {
    const char* shell;
    const char* file;
    std::string content;
  };
  // The scripts copy their own file out of the commands folder while they run, and show its
  // mode where files have one.
  const std::string script =
      scriptFor("cp ./* ../copy\nstat -c %a ./*", "copy /y /b * ..\\copy >nul");
  // The whole output of the script: the mode that stat prints on Unix, nothing on Windows, where
  // the message of copy goes to nul.
  const std::string mode = kUnixModes ? "600\n" : "";
  const Case cases[] = {
      {"cmd", "id-7.cmd", cmdScriptContent(script)},
      {"powershell", "id-7.ps1", powershellScriptContent(script)},
      {"sh", "id-7.ps1", powershellScriptContent(script)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    cmdOutcome o = runScript(deps_, base::Background(), "id-7", params(c.shell, script));
    EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED) << o.output;
    EXPECT_EQ(o.output, mode);
    // The copy lies in the parent folder, so it outlives the deletion of the script and can be
    // compared afterwards. The wildcard picks up exactly one file because the commands folder
    // holds nothing else.
    EXPECT_EQ(readAll(commands_.parent_path() / "copy"), c.content);
    EXPECT_TRUE(entries(commands_).empty());
  }
  // Placed after the loop, so the name and content checks have already run on Windows; the skip
  // only reports that the mode was not checked.
  if (!kUnixModes) GTEST_SKIP() << kNoUnixModes;
}

TEST_F(ScriptRunnerTest, AnIdWithPathSeparatorsStaysInsideTheCommandsFolder) {
  // The six characters of "../../" and the two later separators each become "_", giving
  // "______evil_x_y.ps1". The script lists its own folder, then counts the names containing "evil"
  // one level up, which must be 0. In the sh form `|| true` is needed because grep exits with 1
  // when it counts nothing.
  cmdOutcome o =
      runScript(deps_, base::Background(), "../../evil/x\\y",
                params("powershell", scriptFor("ls; ls .. | grep -c evil || true",
                                               "dir /b\n"
                                               "if exist ..\\*evil* (echo 1) else (echo 0)")));
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED) << o.output;
  EXPECT_EQ(o.output, outputLines("______evil_x_y.ps1\n0\n"));
  EXPECT_TRUE(entries(commands_).empty());
}

TEST_F(ScriptRunnerTest, ExitCodesComeBackWithTheOutput) {
  struct Case {
    const char* shell;
    std::string script;
    int32_t exitCode;
    std::string error;
  };
  // Exit codes are signed 32-bit values: 0xC0000005 is 3221225477, and less 2^32 that is
  // -1073741819. An sh exit status keeps only 8 bits, which would turn 3010 into 194, so the Linux
  // scripts use vls_exit for the large codes.
  const Case cases[] = {
      {"cmd", "echo oups\nexit 3", 3, "Code de sortie 3."},
      {"powershell", "echo oups\nexit 3", 3, "Code de sortie 3."},
      {"cmd", scriptFor("echo oups\nvls_exit 0xC0000005", "echo oups\nexit -1073741819"),
       -1073741819, "Code de sortie -1073741819."},
      {"sh", scriptFor("echo oups\nvls_exit 3010", "echo oups\nexit 3010"), 3010,
       "Code de sortie 3010."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    cmdOutcome o = runScript(deps_, base::Background(), "code", params(c.shell, c.script));
    EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.output, outputLines("oups\n"));
    EXPECT_TRUE(entries(commands_).empty());
  }
}

TEST_F(ScriptRunnerTest, AStopRemovesTheFileToo) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the run begins. The script file is written all the same, since the context is
  // only handed on to the process run, so its removal still has to happen.
  cancel();
  cmdOutcome o = runScript(deps_, ctx, "stop",
                           params("cmd", scriptFor("sleep 60", "ping -n 60 127.0.0.1 >nul")));
  EXPECT_EQ(o.error, "Agent arrêté pendant l'exécution.");
  EXPECT_TRUE(entries(commands_).empty());
}

TEST_F(ScriptRunnerTest, NoCommandsFolder) {
  // The error text is only data: it must reach the outcome unchanged after the fixed prefix, and
  // no path is touched.
  deps_.scriptDir = []() -> base::Result<fs::path> {
    return base::Fail(base::New("mkdir /x/commandes: accès refusé"));
  };
  cmdOutcome o = runScript(deps_, base::Background(), "a", params("cmd", "echo"));
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.exitCode, -1);
  EXPECT_EQ(o.error, "Dossier de travail inaccessible : mkdir /x/commandes: accès refusé");
}

TEST_F(ScriptRunnerTest, AScriptThatCannotBeWritten) {
  // A folder where the file should go.
  fs::create_directories(commands_ / "a.cmd");
  cmdOutcome o = runScript(deps_, base::Background(), "a", params("cmd", "echo"));
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.exitCode, -1);
  // Only the prefix is compared, because the reason after it comes from the system and differs
  // between platforms.
  EXPECT_TRUE(o.error.starts_with("Écriture du script impossible : ")) << o.error;
}

TEST_F(ScriptRunnerTest, AMissingInterpreterCannotBeStarted) {
  // The environment is read at each run, so changing it after SetUp is enough to send the lookup
  // to a folder that does not exist.
  env_->Set("SystemRoot", (temp_.path() / "ailleurs").string());
  cmdOutcome o = runScript(deps_, base::Background(), "a", params("powershell", "echo"));
  EXPECT_EQ(o.exitCode, -1);
  EXPECT_TRUE(o.error.starts_with("Lancement impossible : ")) << o.error;
  // The file was written before the launch failed, so its removal covers this way out as well.
  EXPECT_TRUE(entries(commands_).empty());
}

TEST_F(ScriptRunnerTest, AgentScriptsHaveTheirOwnHeaderAndNoFinalCrLf) {
  // The body names "wu-scan.ps1" outright, so the copy also proves that the name passed in became
  // the file name. Comparing it with agentScriptContent shows that no CR LF was added at the end.
  const std::string body = scriptFor("cp ./wu-scan.ps1 ../copy\necho '[]'",
                                     "copy /y /b wu-scan.ps1 ..\\copy >nul\necho []");
  cmdOutcome o = runPowerShell(deps_, base::Background(), "wu-scan", body, 60s);
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED) << o.output;
  EXPECT_EQ(o.output, outputLines("[]\n"));
  EXPECT_EQ(readAll(commands_.parent_path() / "copy"), agentScriptContent(body));
  EXPECT_TRUE(entries(commands_).empty());
}

// The stand-ins' own checks: what the agent never writes or says is refused, with its code.
TEST_F(ScriptRunnerTest, TheStandInsRefuseAnyOtherLineOrHeader) {
  struct Case {
    const char* what;
    const char* interpreter;
    const char* file;
    std::string content;
    // Only cmd rows may leave this empty, since the default filled in below is cmd's /d /s /c; the
    // PowerShell rows pass their own list.
    std::vector<std::string> args;  // before the path; empty: the agent's own
    int32_t exitCode;
  };
  const std::vector<std::string> ps = {"-NoLogo",          "-NoProfile", "-NonInteractive",
                                       "-ExecutionPolicy", "Bypass",     "-File"};
  // Each row breaks one thing. A wrong file content ends with 92 and a wrong command line with 90.
  // The PowerShell contents are cut from the proper ones: `substr(3)` drops the three bytes of the
  // byte-order mark, and the shortened copy loses its final CR LF.
  const Case cases[] = {
      {"cmd: LF alone", "cmd", "s.cmd", "@echo off\r\nchcp 65001 >nul\r\necho\n\r\n", {}, 92},
      {"cmd: no header", "cmd", "s.cmd", "echo\r\n", {}, 92},
      {"cmd: no /d", "cmd", "s.cmd", cmdScriptContent("echo"), {"/s", "/c"}, 90},
      {"ps: no byte-order mark", "powershell", "s.ps1", powershellScriptContent("echo").substr(3),
       ps, 92},
      {"ps: no final CR LF", "powershell", "s.ps1",
       powershellScriptContent("echo x").substr(0, powershellScriptContent("echo x").size() - 2),
       ps, 92},
      {"ps: no -NoProfile",
       "powershell",
       "s.ps1",
       powershellScriptContent("echo"),
       {"-NoLogo", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"},
       90},
  };
  bool cmdCasesLeft = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool cmd = std::string(c.interpreter) == "cmd";
    if (cmd && !kCmdIsAStandIn) {
      // Remembered instead of skipping at once, so that the PowerShell rows still run before the
      // test reports itself as skipped.
      cmdCasesLeft = true;
      continue;
    }
    fs::path file = commands_ / c.file;
    std::ofstream(file, std::ios::binary) << c.content;
    fs::path program = cmd ? systemRoot_ / "System32" / "cmd.exe"
                           : systemRoot_ / "System32/WindowsPowerShell/v1.0/powershell.exe";
    std::vector<std::string> args =
        c.args.empty() ? std::vector<std::string>{"/d", "/s", "/c"} : c.args;
    args.push_back(file.string());
    // Goes straight to runHidden, because runScript would build the correct header and arguments
    // itself. The raw line is empty, so the arguments are passed as a list.
    cmdOutcome o = runHidden(deps_.process, base::Background(), 30s, commands_, program, "", args);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find("(stand-in)"), std::string::npos) << o.output;
    // Nothing deletes the file here, as the remover belongs to the runner that this test bypasses.
    fs::remove(file);
  }
  if (cmdCasesLeft) {
    GTEST_SKIP() << "cmd.exe is the system's own here, which checks neither its command line nor "
                    "the script's header: its cases are left out";
  }
}

}  // namespace
}  // namespace vls::core
