// End-to-end tests of the real vls-agent executable: command words, flags, texts, exit codes,
// the `run` console mode and the service role under the platform's service manager.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/cmd/vls-agent/child_process_for_tests.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/core/selfupdate/update_files.hpp"
#include "agent/internal/platform/services.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "base/context.hpp"
#include "base/eventually_for_tests.hpp"
#ifndef _WIN32
#include "agent/internal/platform/linux/environment_linux.hpp"
#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/linux/services_linux.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

// POSIX leaves the declaration of this variable to the program. SpawnBare hands it to posix_spawn,
// so the child sees the variables that SetUp placed in this process.
extern char** environ;
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using vls::base::SetEnvForTests;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::platform::WriteFileForTests;
using vls::testing::AgentPath;
using vls::testing::ChildProcessForTests;

// A file's text; on Windows the C runtime's CR LF line ends are read as LF, as a text read does.
std::string ReadAll(const fs::path& path) {
  std::string text = vls::core::testing::ReadText(path);
#ifdef _WIN32
  // After the erase, `at` stands on the LF, so the next search goes on from there without skipping
  // or rereading anything: "a\r\nb" is found at 1 and becomes "a\nb".
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
#endif
  return text;
}

// What one finished run of the agent left behind. The exit code stays -1 until Wait has filled it.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Every test gets its own platform root and ProgramData, in the environment of the test
// process (which the agent and the service manager's services inherit).
class VlsAgentTest : public ::testing::Test {
 protected:
  // The variables must be set before a child starts, since a child takes its copy of the
  // environment at that moment. A test that needs another ProgramData changes it after this has
  // run.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = dir_.path() / "root";
    program_data_ = dir_.path() / "ProgramData";
    fs::create_directories(root_);
    fs::create_directories(program_data_);
    SetEnvForTests("VLS_PLATFORM_ROOT", root_.string());
    SetEnvForTests("ProgramData", program_data_.string());
  }

  // Starts the agent with `args`, its standard output and error going to files.
  ChildProcessForTests Spawn(const std::vector<std::string>& args) {
    // The program's own path takes the place of argv[0], so `args` begins with the command word.
    // Each call names the same out.txt and err.txt, so one child's Outcome has to be read before
    // the next child is spawned.
    std::vector<std::string> argv = {AgentPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcessForTests(argv, dir_.path() / "out.txt", dir_.path() / "err.txt");
  }

  // Collects the exit code first and reads the files only after that, when the child can no longer
  // add to them.
  Outcome Wait(ChildProcessForTests& child) {
    Outcome o;
    o.exit_code = child.Wait();
    o.out = ReadAll(dir_.path() / "out.txt");
    o.err = ReadAll(dir_.path() / "err.txt");
    return o;
  }

  // Runs the agent to its end. It suits commands that finish by themselves; a command that keeps
  // running needs Spawn, a signal or control, and then Wait.
  Outcome Agent(const std::vector<std::string>& args) {
    ChildProcessForTests child = Spawn(args);
    return Wait(child);
  }

  // Starts the program `path` without arguments, its standard error going to err.txt.
  ChildProcessForTests SpawnBare(const fs::path& path) {
#ifdef _WIN32
    return ChildProcessForTests({path.string()}, dir_.path() / "out.txt", dir_.path() / "err.txt");
#else
    // Only descriptor 2 is redirected here. Standard output stays that of the test process, so on
    // this path only `err` of the Outcome tells something about the child.
    pid_t pid = -1;
    // posix_spawn takes non-const char pointers, hence a local string that owns the characters and
    // outlives the call. The null pointer after it ends the argument list, which leaves the child
    // with its program name and no arguments.
    std::string program = path.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the file left by an earlier spawn, so a loop over several programs can't
    // match text of the previous one.
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.path() / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and can't stand in a
    // function that returns one. Callers check Started() on the result.
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return ChildProcessForTests(pid);
#endif
  }

  // Gives an empty string when the health file can't be loaded, so a polling test just sees "not
  // yet" until the agent has written its first one.
  std::string HealthStatus(const vls::config::Paths& paths) {
    auto health = vls::config::LoadHealth(paths);
    return health ? health->status : std::string();
  }

  // The other paths lie inside this folder. As a base class member it exists before the members of
  // derived fixtures are initialised, which accented_ relies on.
  vls::platform::TempDirForTests dir_;
  fs::path root_;
  fs::path program_data_;
};

// Compared in full with the agent's error output, so each blank, line end and the version number
// count. The `run` entry is one printed line made of two literals: there is no line end after
// "FICHIER ".
const char* const kUsage =
    "VELISTO — agent Windows 0.3.21\n"
    "\n"
    "  vls-agent install   --server-url URL --server-ca FICHIER --enrollment-token-file FICHIER\n"
    "  vls-agent uninstall\n"
    "  vls-agent upgrade [--expected-version VERSION] [--timeout 90s] [--result-file FICHIER]\n"
    "  vls-agent repair [--timeout 90s] [--result-file FICHIER]\n"
    "  vls-agent run       --data-dir DOSSIER [--server-url URL --server-ca FICHIER "
    "--enrollment-token-file FICHIER]\n"
    "  vls-agent status    [--data-dir DOSSIER]\n"
    "  vls-agent version\n";

// Tests change copies of this text by searching for "PC-ACCUEIL", "Cabinet Martin" and "ACTIVE"
// and replacing exactly that many characters. Renaming one of these values means changing those
// searches too. The status tests expect this key to be shown as TPM followed by key_name.
const char* const kEnrolledState = R"({
  "agent_id": "agt-42",
  "status": "ACTIVE",
  "display_name": "PC-ACCUEIL",
  "organization_name": "Cabinet Martin",
  "site_name": "Lyon",
  "gateway_url": "wss://gw.example/agent/v1/connect",
  "key_provider": "Microsoft Platform Crypto Provider",
  "key_name": "VelistoAgent-0123456789abcdef",
  "key_machine": true,
  "enrolled_at": "2026-01-02T03:04:05Z"
})";

// The certificate is read from the source tree. `run` gets its path as a flag, while the service
// fixture copies its text into the configuration.
std::string CaFile() {
  return (vls::core::testing::SourceDirForE2E() / "agent/internal/provision/profile/ca.pem")
      .string();
}

TEST_F(VlsAgentTest, UnknownWordPrintsTheUsageAndExitsWithTwo) {
  // "Run" differs from the known word `run` only by its capital: command words are matched with
  // their case. "--help" is no command word either and gets the same answer as "start".
  for (const char* word : {"start", "Run", "--help"}) {
    SCOPED_TRACE(word);
    Outcome o = Agent({word});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, kUsage);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(VlsAgentTest, WithoutArgumentsTheFileNameChoosesAssistanceOrTheWizard) {
  struct Case {
    const char* file_name;
    const char* box_text;
  };
  for (const Case& c :
       {Case{"VELISTO-Assistance.exe", "La fenêtre d'assistance ne peut pas s'ouvrir : "},
        Case{"vls-agent-setup.exe", ""}}) {
    SCOPED_TRACE(c.file_name);
    // With no arguments to go by, the role depends on the name of the executable, so the same
    // program is copied under each name and started from there.
    fs::path copy = dir_.path() / c.file_name;
    fs::copy_file(AgentPath(), copy, fs::copy_options::overwrite_existing);
    ChildProcessForTests child = SpawnBare(copy);
    ASSERT_TRUE(child.Started());
    Outcome o = Wait(child);
    // Neither window exists in this version: each role reports it in its error box.
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find(std::string("VELISTO : ") + c.box_text), std::string::npos) << o.err;
    // With an empty box_text the check above matches the bare "VELISTO : " prefix, which the
    // assistance role prints too. The absence of "assistance" is what tells the wizard from it.
    if (std::string(c.box_text).empty()) {
      EXPECT_EQ(o.err.find("assistance"), std::string::npos) << o.err;
    }
  }
}

// Without the elevated token the wizard and `uninstall` relaunch the program elevated. Linux has
// no consent prompt to do it with (elevation is being root), which each reports: the wizard in
// its box, `uninstall` on its error line.
TEST_F(VlsAgentTest, WithoutElevationTheWizardAndUninstallAskForTheElevatedRelaunch) {
#ifdef _WIN32
  GTEST_SKIP() << "under wine the test process is elevated, and a relaunch would prompt";
#else
  std::vector<std::string> prefix;
  // Run as root, the test would already be elevated and no relaunch would be asked for, so the
  // agent is started through setpriv as an unprivileged user. For any other user the prefix stays
  // empty.
  if (::geteuid() == 0) {
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    // The unprivileged user must be able to pass through the folders down to the platform root.
    // The loop goes upwards, adding the search right to "root" and then to the temporary folder,
    // where it stops, so folders above that keep their permissions. The loop condition ends it at
    // the filesystem root, whose parent is itself.
    for (fs::path d = root_; d != d.root_path(); d = d.parent_path()) {
      fs::permissions(d, fs::perms::others_exec, fs::perm_options::add);
      if (d == dir_.path()) break;
    }
  }
  // The expected text is taken from the error value itself, so a change of its wording needs no
  // change here.
  const std::string unsupported = vls::platform::ErrNotSupported.message();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"uninstall"}}) {
    SCOPED_TRACE(args.empty() ? "wizard" : args[0]);
    std::vector<std::string> argv = prefix;
    argv.push_back(AgentPath().string());
    // For the wizard `args` is empty and nothing is appended, which leaves the agent without a
    // command word.
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcessForTests child(argv, dir_.path() / "out.txt", dir_.path() / "err.txt");
    ASSERT_TRUE(child.Started());
    Outcome o = Wait(child);
    EXPECT_EQ(o.exit_code, 1);
    // The same error reaches the user in two forms: after the box title for the wizard, after
    // "erreur: " for the command.
    const std::string said = (args.empty() ? "VELISTO : " : "erreur: ") + unsupported;
    EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
  }
#endif
}

TEST_F(VlsAgentTest, VersionPrintsTheProgramVersion) {
  Outcome o = Agent({"version"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, "0.3.21\n");
}

TEST_F(VlsAgentTest, FlagErrorsAndCommandErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_contains;
  };
  // Two ways of refusing a flag are pinned here. `run`, `status`, `install`, `tray` and
  // `session-helper` print their own usage and exit with 2, or 0 for `run -h`; `upgrade`, `repair`
  // and `secure-helper` report an ordinary "erreur: " line and exit with 1, even for `-h`. The
  // range cases lie just outside the limits: 4s and 6m around 5s to 5m, and for --parent 0 and
  // 4294967296, which is 2^32 and so one more than a 32-bit number holds.
  const std::vector<Case> cases = {
      {{"run", "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of run:\n"},
      {{"run", "-h"}, 0, "Usage of run:\n  -data-dir string\n"},
      {{"status", "--data-dir"}, 2, "flag needs an argument: -data-dir\nUsage of status:"},
      {{"install", "-x"}, 2, "Usage of install:"},
      {{"tray", "--parent", "abc"}, 2, "invalid value \"abc\" for flag -parent"},
      {{"session-helper", "--nope"}, 2, "Usage of session-helper:"},
      {{"upgrade", "--nope"}, 1, "erreur: flag provided but not defined: -nope\n"},
      {{"repair", "-h"}, 1, "erreur: flag: help requested\n"},
      {{"secure-helper", "--nope"}, 1, "erreur: flag provided but not defined: -nope\n"},
      {{"run"}, 1, "erreur: --data-dir est requis\n"},
      {{"install", "--server-url", "https://gw.example"},
       1,
       "erreur: --server-url, --server-ca et --enrollment-token-file sont requis\n"},
      {{"upgrade", "--timeout", "4s"}, 1, "erreur: --timeout doit être compris entre 5s et 5m\n"},
      {{"repair", "--timeout", "6m"}, 1, "erreur: --timeout doit être compris entre 5s et 5m\n"},
      {{"tray", "--pipe", "p", "--parent", "0"}, 1, "erreur: tray : --pipe et --parent requis\n"},
      {{"session-helper", "--pipe", "p", "--parent", "4294967296"},
       1,
       "erreur: session-helper : --pipe et --parent requis\n"},
      {{"secure-helper", "--pipe", "p", "--parent", "4294967296"},
       1,
       "erreur: paramètres du module sécurisé invalides\n"},
      {{"secure-helper", "--pipe", "p", "--parent", "12", "extra"},
       1,
       "erreur: paramètres du module sécurisé invalides\n"},
      // The same arguments take `tray` past its own checks, to the pipe.
      {{"tray", "--pipe", "p", "--parent", "12", "extra"}, 1, "erreur: canal helper invalide\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = Agent(c.args);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_NE(o.err.find(c.err_contains), std::string::npos) << o.err;
  }
}

TEST_F(VlsAgentTest, UpgradePrintsItsResultEvenWhenTheResultFileCannotBeWritten) {
  fs::path blocked = dir_.path() / "fichier";
  WriteFileForTests(blocked, "x");  // a file where the result's folder should be
  // 5s is the lowest timeout the command accepts, so the run gets past the check of its flags and
  // as far as producing a result.
  Outcome o = Agent({"upgrade", "--timeout", "5s", "--result-file", (blocked / "r.json").string()});
  EXPECT_EQ(o.exit_code, 1);
  // Standard output carries the result as JSON whether or not the file could be written, so a
  // caller that reads it still learns how the operation ended.
  EXPECT_NE(o.out.find("\"operation\": \"upgrade\""), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"success\": false"), std::string::npos);
}

#ifndef _WIN32
// The session helper opens the pipe the service made for it, and only when the service it was
// told of serves it; a pipe that closes before the start block ends it with an error.
TEST_F(VlsAgentTest, TheSessionHelperOpensOnlyThePipeOfItsService) {
  // Built on the same root that the child finds in VLS_PLATFORM_ROOT, so both sides look for the
  // pipe in one place.
  auto pipes = vls::platform::NewLinuxNamedPipes(root_);
  // S-1-5-18 is the well-known identifier of the local system account, used when the test runs as
  // root. Any other user gets a made-up identifier, which the session table below ties to the real
  // uid of the test process.
  const std::string sid = ::geteuid() == 0 ? "S-1-5-18" : "S-1-5-21-8-8-8-1000";
  if (::geteuid() != 0) {
    vls::platform::WriteFileForTests(
        root_ / "sessions" / "table.json",
        R"({"sessions": [{"id": 1, "sid": "S-1-5-21-8-8-8-1000", "uid": )" +
            std::to_string(::geteuid()) + "}]}");
  }
  struct Case {
    uint32_t service;
    std::string err;
  };
  // This test process serves the pipe. Naming its own id as the parent therefore passes the
  // helper's check, and the run fails later for want of the start block. The parent process is
  // just as real but doesn't serve the pipe, so the helper refuses it.
  const std::vector<Case> cases = {
      {static_cast<uint32_t>(::getpid()), "erreur: configuration helper attendue"},
      {static_cast<uint32_t>(::getppid()), "processus service inattendu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    auto pipe = vls::session::NewHelperPipe(*pipes, sid);
    ASSERT_TRUE(pipe) << pipe.error().message();
    ChildProcessForTests child =
        Spawn({"session-helper", "--pipe", (*pipe)->Name, "--parent", std::to_string(c.service)});
    // Accept needs the id of the child and so has to come after Spawn. The end is closed at once,
    // without anything having been written to it.
    auto end = (*pipe)->Accept(vls::base::Background(), child.Id());
    ASSERT_TRUE(end) << end.error().message();
    (*end)->Close();
    Outcome o = Wait(child);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
}
#endif

TEST_F(VlsAgentTest, HelpWithoutTrayStillSucceeds) {
  // The surplus word has no effect: the command exits with 0. That no tray answered shows only in
  // the text asking the user to try again.
  Outcome o = Agent({"help", "ignoré"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_NE(o.err.find("réessayez dans un instant."), std::string::npos);
}

#ifndef _WIN32
// `help` in a desktop (an X display) whose tray runs: the tray window gets the request to open
// the form, and no box is shown.
TEST_F(VlsAgentTest, HelpReachesTheTrayOfItsDisplay) {
  vls::platform::XvfbForTests xvfb;
  ASSERT_TRUE(xvfb.Started()) << xvfb.Errors();
  // Stands in for the running tray, on the same display that the child gets through DISPLAY. The
  // window must exist under the class name "VelistoTray" before `help` starts.
  vls::platform::X11Backend tray = vls::platform::NewX11Backend(xvfb.Display());
  std::atomic<int> asked{0};
  ASSERT_TRUE(tray.user_interface->RegisterClassEx(
      {.Proc = [&](vls::platform::Hwnd h, std::uint32_t message, vls::platform::WParam w,
                   vls::platform::LParam l) -> vls::platform::LResult {
         // Counts the request and handles it fully. Other messages go to the default procedure, as
         // the window needs for its creation and upkeep.
         if (message == vls::platform::kWmApp + 4) {
           ++asked;
           return 0;
         }
         return tray.user_interface->DefWindowProc(h, message, w, l);
       },
       .Name = "VelistoTray"}));
  ASSERT_TRUE(
      tray.user_interface->CreateWindowEx({.ClassName = "VelistoTray", .Title = "VELISTO"}));
  Outcome o;
  {
    // DISPLAY is changed for this one run only; the scope puts the former value back before the
    // checks that follow.
    vls::base::ScopedEnv display("DISPLAY", xvfb.Display());
    o = Agent({"help"});
  }
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.err.find("réessayez"), std::string::npos) << o.err;
  // The window's messages are handled here and nowhere else, so each poll empties the queue before
  // it looks at the counter. By now `help` has already exited, which shows that it doesn't wait
  // for the tray to handle the request. The count must be exactly 1, so a request sent twice
  // fails.
  EXPECT_TRUE(Eventually(
      [&] {
        vls::platform::Msg msg;
        while (tray.user_interface->PeekMessage(msg, vls::platform::Hwnd{}, true)) {
          tray.user_interface->DispatchMessage(msg);
        }
        return asked.load() == 1;
      },
      kAcrossProcesses));
}
#endif

TEST_F(VlsAgentTest, StatusOfAnEmptyAndOfAnEnrolledDataFolder) {
  // The folder is never created: a missing data folder counts as not enrolled, not as an error,
  // and the exit code is 0.
  fs::path data = dir_.path() / "data";
  Outcome empty = Agent({"status", "--data-dir", data.string()});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "Statut : NON ENRÔLÉ\n");

  // Without --data-dir: the installed service's folder under ProgramData.
  WriteFileForTests(program_data_ / "VELISTO" / "state" / "agent.json", kEnrolledState);
  // This run has no --data-dir, so it finds the file through the ProgramData variable that SetUp
  // placed in the environment.
  Outcome enrolled = Agent({"status"});
  EXPECT_EQ(enrolled.exit_code, 0);
  EXPECT_EQ(enrolled.out,
            "VELISTO 0.3.21\n"
            "  Machine       : PC-ACCUEIL\n"
            "  Client / site : Cabinet Martin / Lyon\n"
            "  Statut        : ACTIVE\n"
            "  Agent ID      : agt-42\n"
            "  Clé           : TPM (VelistoAgent-0123456789abcdef)\n");
}

// Names come from the gateway: control characters reach the terminal escaped, nothing else
// changes (accents and other letters included).
TEST_F(VlsAgentTest, StatusShowsControlCharactersEscaped) {
  std::string state = kEnrolledState;
  // In the raw literal the backslashes are part of the JSON, so the agent's parser turns them into
  // a real escape character, line feed and U+009B. 10 is the length of "PC-ACCUEIL".
  state.replace(state.find("PC-ACCUEIL"), 10, R"(PC\u001b[2J\nFAUX\u009bX)");
  state.replace(state.find("Cabinet Martin"), 14, "Société\\t\\r\\u007f");
  WriteFileForTests(program_data_ / "VELISTO" / "state" / "agent.json", state);
  Outcome shown = Agent({"status"});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out,
            "VELISTO 0.3.21\n"
            "  Machine       : PC\\x1b[2J\\nFAUX\\u009bX\n"
            "  Client / site : Société\\t\\r\\x7f / Lyon\n"
            "  Statut        : ACTIVE\n"
            "  Agent ID      : agt-42\n"
            "  Clé           : TPM (VelistoAgent-0123456789abcdef)\n");
}

// With ProgramData unset, the service's folder is the platform root's absolute stand-in, the
// same from every working directory.
TEST_F(VlsAgentTest, StatusWithoutProgramDataReadsThePlatformsFolderFromAnyDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "without ProgramData the Windows executable reads C:\\ProgramData, the "
                  "machine's own folder, which the service tests of the wine prefix use";
#endif
  // An empty optional removes the variable rather than setting it to an empty text.
  SetEnvForTests("ProgramData", std::nullopt);
  WriteFileForTests(root_ / "ProgramData" / "VELISTO" / "state" / "agent.json", kEnrolledState);
  // The working directory belongs to the whole process and is inherited by the child. It is put
  // back at the end, and the checks in the loop are EXPECTs so that a failure doesn't skip that
  // step.
  fs::path before = fs::current_path();
  for (const fs::path& cwd : {dir_.path(), fs::path("/")}) {
    fs::current_path(cwd);
    Outcome o = Agent({"status"});
    EXPECT_EQ(o.exit_code, 0) << cwd;
    EXPECT_NE(o.out.find("  Agent ID      : agt-42\n"), std::string::npos) << cwd << o.out;
  }
  fs::current_path(before);
}

// Folders of a French machine: a profile "Hélène", a ProgramData under "données". Every path the
// agent builds from the environment or its command line names the very folder given.
class AccentedFoldersTest : public VlsAgentTest {
 protected:
  // Copies the UTF-8 bytes of the path one by one. On Windows, path::string() would convert to the
  // code page instead, and the accents could change on the way to the command line.
  static std::string Text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
  // Sets a variable of this process that the agent inherits, as UTF-8 text (SetEnvForTests goes
  // through the C runtime's code page on Windows).
  static void SetTextEnv(const std::string& name, const fs::path& value) {
#ifdef _WIN32
    ASSERT_TRUE(SetEnvironmentVariableW(vls::platform::Wide(name).c_str(), value.c_str()));
#else
    SetEnvForTests(name, value.string());
#endif
  }

  // Initialised when the fixture is constructed, before SetUp. This works because the base class,
  // and with it dir_, is constructed first. The folders themselves aren't created here.
  const fs::path accented_ = dir_.path() / fs::path(u8"Hélène") / fs::path(u8"données");
};

TEST_F(AccentedFoldersTest, TheDataFolderIsReadUnderAnAccentedProgramDataAndDataDir) {
  const fs::path program_data = accented_ / "ProgramData";
  WriteFileForTests(program_data / "VELISTO" / "state" / "agent.json", kEnrolledState);
  // Replaces the value that SetUp gave, so the agent can find the state only by following the
  // accented path.
  SetTextEnv("ProgramData", program_data);
  Outcome installed = Agent({"status"});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_NE(installed.out.find("  Agent ID      : agt-42\n"), std::string::npos) << installed.out;

  const fs::path data = accented_ / "data";
  WriteFileForTests(data / "state" / "agent.json", kEnrolledState);
  // The second way in: the same kind of folder, given as an argument instead of through the
  // environment.
  Outcome given = Agent({"status", "--data-dir", Text(data)});
  EXPECT_EQ(given.exit_code, 0) << given.err;
  EXPECT_NE(given.out.find("  Agent ID      : agt-42\n"), std::string::npos) << given.out;
}

// The updater as the self-update starts it: its program and its result file in an accented job
// folder. It refuses a version that is not its own, and writes that refusal where it was told.
TEST_F(AccentedFoldersTest, TheUpdaterRunsFromAnAccentedFolderAndWritesItsResultThere) {
  const fs::path folder = accented_ / "updates" / "job";
  fs::create_directories(folder);
  fs::copy_file(AgentPath(), folder / vls::core::kUpdaterFile);
  // The updater is the agent's own executable under another name, so its version is 0.3.21 and
  // can't match the one asked for here. The refusal is certain and nothing gets upgraded.
  vls::base::Result<std::string> line = vls::core::updaterCommandLine(folder, "0.0.0-absente");
  ASSERT_TRUE(line) << line.error().message();

  vls::platform::System system = vls::platform::NewSystemForTests(root_);
  vls::platform::StartRequest request;
  request.application = folder / vls::core::kUpdaterFile;
  request.command_line = *line;
  auto updater = system.processes->Start(request);
  ASSERT_TRUE(updater) << updater.error().message();
  // Bounds the wait, so that an updater that hangs fails the test instead of blocking it.
  auto [ctx, cancel] = vls::base::WithTimeout(vls::base::Background(), 120s);
  vls::base::Result<uint32_t> code = (*updater)->Wait(ctx);
  cancel();
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_NE(*code, 0u);

  // With an error code the parser reports empty or broken text instead of throwing, so the failure
  // message can name the folder.
  boost::system::error_code ec;
  boost::json::value result =
      boost::json::parse(ReadAll(folder / vls::core::kUpdaterResultFile), ec);
  ASSERT_FALSE(ec) << "no result file in " << Text(folder);
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result.at("operation"), "upgrade");
  EXPECT_EQ(result.at("success"), false);
}

TEST_F(VlsAgentTest, RunWithoutConfigurationFailsAndSaysStopped) {
  fs::path data = dir_.path() / "data";
  Outcome o = Agent({"run", "--data-dir", data.string()});
  EXPECT_EQ(o.exit_code, 1);
  // The message must name config.json inside the folder given by --data-dir, which shows that this
  // folder was used.
  EXPECT_NE(o.err.find("erreur: configuration " + (data / "config.json").string() + ": "),
            std::string::npos)
      << o.err;
  // The health file is written even though the run never got past its configuration, so `stopped`
  // and not a missing file is what a reader finds.
  EXPECT_EQ(HealthStatus(vls::config::NewPaths(data)), "stopped");
}

TEST_F(VlsAgentTest, RunOnAnEmptyDataFolderWaitsForEnrolmentAndStopsOnInterrupt) {
#ifdef _WIN32
  GTEST_SKIP() << vls::testing::kNoInterruptOnWindows;
#endif
  fs::path data = dir_.path() / "data";
  WriteFileForTests(dir_.path() / "token.txt", "jeton-secret");
  // Started with Spawn because the run doesn't end by itself: it stays in its enrolment wait until
  // it is interrupted.
  ChildProcessForTests child = Spawn(
      {"run", "--data-dir", data.string(), "--server-url", "https://gw.example", "--server-ca",
       CaFile(), "--enrollment-token-file", (dir_.path() / "token.txt").string()});
  ASSERT_TRUE(child.Started());
  vls::config::Paths paths = vls::config::NewPaths(data);
  EXPECT_TRUE(Eventually([&] { return HealthStatus(paths) == "enrolling"; }, kAcrossProcesses));
  auto health = vls::config::LoadHealth(paths);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->detail, "Démarrage de l'agent");
  EXPECT_EQ(health->version, "0.3.21");
  // The token and the server address came in as flags and are now stored in the data folder: `run`
  // provisions an empty folder before it starts.
  EXPECT_EQ(ReadAll(paths.Token), "jeton-secret");
  EXPECT_EQ(vls::config::LoadConfig(paths)->config.server_url, "https://gw.example");

  ASSERT_TRUE(child.Interrupt());
  Outcome o = Wait(child);
  // A stop during the enrolment wait ends Run with the cancellation.
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("\"msg\":\"agent démarré\",\"mode\":\"run\""), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("erreur: context canceled\n"), std::string::npos);
  EXPECT_EQ(HealthStatus(paths), "stopped");
  // The log lines go to the file as well as to standard error, where the same entry was found
  // above.
  EXPECT_NE(ReadAll(paths.LogDir / "agent.log").find("\"mode\":\"run\""), std::string::npos);
}

class VlsAgentServiceTest : public VlsAgentTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the executable's service runs under the machine's service "
                    "manager, with the machine's C:\\ProgramData and the one name VelistoAgent, "
                    "which windows_service_e2e_test.sh drives through sc.exe";
#else
    // The base fixture must come first: the manager is built on its root_, and the service paths
    // are worked out from the ProgramData it sets.
    VlsAgentTest::SetUp();
    manager_ = vls::platform::NewLinuxServiceManager(root_, vls::platform::NewLinuxProcesses());
    vls::platform::ServiceConfig config;
    config.display_name = "VELISTO SERVICE";
    config.image = AgentPath();
    config.start_type = vls::platform::ServiceStartType::kAutomatic;
    // Create and Start return an error value that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(manager_->Create("VelistoAgent", config));
    paths_ = vls::config::ServicePaths(*vls::platform::NewLinuxEnvironment());
    // The certificate has several lines, which a JSON string can't hold as they are. Quoted adds
    // the quotation marks and escapes the line ends.
    WriteFileForTests(paths_.Config, "{\"server_url\":\"https://gw.example\",\"server_ca_pem\":" +
                                         Quoted(ReadAll(CaFile())) + "}");
#endif
  }

  // A FIFO with no writer at `path`: opening it for reading never finishes.
  static bool MakeFifo(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
  }
  // Whether no process `pid` exists any more.
  static bool ProcessGone(uint32_t pid) {
#ifdef _WIN32
    return vls::testing::ProcessEnded(pid);
#else
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A refusal for
    // lack of rights would mean that it still exists, so only ESRCH counts as gone. An ended
    // process that nobody has reaped yet still counts as present.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
  }

  static std::string Quoted(const std::string& text) {
    return boost::json::serialize(boost::json::string(text));
  }

  // Waits for the state and returns the status seen then. On a timeout it records a failure and
  // returns a default status, so the caller's own checks still run on a valid object.
  vls::platform::ServiceStatus WaitFor(vls::platform::ServiceState state,
                                       std::chrono::seconds limit = 30s) {
    auto [ctx, cancel] = vls::base::WithTimeout(vls::base::Background(), limit);
    auto status = vls::platform::WaitForServiceState(*manager_, ctx, "VelistoAgent", state);
    cancel();
    EXPECT_TRUE(status) << status.error().message();
    return status.value_or(vls::platform::ServiceStatus{});
  }

  std::shared_ptr<vls::platform::ServiceManager> manager_;
  vls::config::Paths paths_;
};

TEST_F(VlsAgentServiceTest, ServiceWaitingForEnrolmentTakesControlsAndStopsWithExitCodeOne) {
  ASSERT_FALSE(manager_->Start("VelistoAgent"));
  auto running = WaitFor(vls::platform::ServiceState::kRunning);
  // The mask is compared as a whole, so accepting one control more or one less fails here.
  EXPECT_EQ(running.accepted_controls, 0xC5u);
  EXPECT_TRUE(Eventually([&] { return HealthStatus(paths_) == "enrolling"; }, kAcrossProcesses));

  using vls::platform::ServiceControl;
  // None of these three controls may end the service: the stop that follows still has to be
  // accepted.
  EXPECT_TRUE(manager_->Control("VelistoAgent", ServiceControl::kSessionChange,
                                vls::platform::kWtsSessionLogon, 1));
  EXPECT_TRUE(manager_->Control("VelistoAgent", ServiceControl::kPowerEvent,
                                vls::platform::kPowerBroadcastResumeAutomatic));
  EXPECT_TRUE(manager_->Control("VelistoAgent", ServiceControl::kInterrogate));
  ASSERT_TRUE(manager_->Control("VelistoAgent", ServiceControl::kStop));

  auto stopped = WaitFor(vls::platform::ServiceState::kStopped);
  // A stop during the enrolment wait ends Run with the cancellation, as in the console test, and
  // the service passes that on as exit code 1.
  EXPECT_EQ(stopped.win32_exit_code, 1u);
  EXPECT_EQ(HealthStatus(paths_), "stopped");
  std::string log = ReadAll(paths_.LogDir / "agent.log");
  EXPECT_NE(log.find("\"msg\":\"agent démarré\",\"mode\":\"service\""), std::string::npos) << log;
}

TEST_F(VlsAgentServiceTest, RevokedServiceSaysSoAndStopsCleanlyOnShutdown) {
  std::string revoked = kEnrolledState;
  revoked.replace(revoked.find("ACTIVE"), 6, "REVOKED");
  // Written before the start, so the service finds itself revoked from its first read of the
  // state.
  WriteFileForTests(paths_.State, revoked);
  ASSERT_FALSE(manager_->Start("VelistoAgent"));
  WaitFor(vls::platform::ServiceState::kRunning);
  // A revoked agent doesn't end: the service stays up and reports its status until it is told to
  // stop.
  EXPECT_TRUE(Eventually([&] { return HealthStatus(paths_) == "revoked"; }, kAcrossProcesses));
  auto health = vls::config::LoadHealth(paths_);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->detail, "Agent révoqué");
  EXPECT_EQ(health->agent_id, "agt-42");

  ASSERT_TRUE(manager_->Control("VelistoAgent", vls::platform::ServiceControl::kShutdown));
  auto stopped = WaitFor(vls::platform::ServiceState::kStopped);
  // 0 here and 1 in the enrolment test: stopping a revoked agent isn't an error, while breaking
  // off an enrolment is.
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  EXPECT_EQ(HealthStatus(paths_), "stopped");
}

// Run held past the 20 s the service gives it after a stop: here in the read of the state file,
// which never finishes opening (a FIFO with no writer, as a hung disk would), a call that no
// cancellation reaches. The service still stops, with exit code 0, and the process ends without
// waiting for Run: the health file keeps what Run last wrote, never its "stopped".
TEST_F(VlsAgentServiceTest, RunHeldPastTheStopWaitIsLeftBehindAndTheServiceStopsWithExitCodeZero) {
  fs::create_directories(paths_.State.parent_path());
  // Made before the service starts, so that its very first opening of the state file is the one
  // that blocks.
  ASSERT_TRUE(MakeFifo(paths_.State)) << std::strerror(errno);
  ASSERT_FALSE(manager_->Start("VelistoAgent"));
  auto running = WaitFor(vls::platform::ServiceState::kRunning);
  ASSERT_NE(running.process_id, 0u);
  // Kept from the running status, since the check that the process is gone comes after the service
  // has stopped.
  const uint32_t pid = running.process_id;
  // Past "agent démarré" nothing but the state file's read comes before the enrolment.
  ASSERT_TRUE(Eventually(
      [&] {
        return ReadAll(paths_.LogDir / "agent.log").find("\"msg\":\"agent démarré\"") !=
               std::string::npos;
      },
      kAcrossProcesses));
  EXPECT_EQ(HealthStatus(paths_), "enrolling");

  ASSERT_TRUE(manager_->Control("VelistoAgent", vls::platform::ServiceControl::kStop));
  // The pending state passes, so it is polled right after the control. It shows that the service
  // answers the manager while Run is still held.
  EXPECT_TRUE(Eventually(
      [&] {
        auto status = manager_->Query("VelistoAgent");
        return status && status->state == vls::platform::ServiceState::kStopPending;
      },
      kAcrossProcesses));
  // The service first waits its 20 s for Run. The default limit of 30 s would leave only 10 s for
  // the rest, too little on a slow machine.
  auto stopped = WaitFor(vls::platform::ServiceState::kStopped, 90s);
  EXPECT_EQ(stopped.state, vls::platform::ServiceState::kStopped);
  EXPECT_EQ(stopped.win32_exit_code, 0u);
  EXPECT_EQ(stopped.service_specific_exit_code, 0u);
  EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }, kAcrossProcesses))
      << "the service process is still there";

  // Checked only once the process is gone, when nothing can write the file any more. Earlier,
  // "enrolling" could just mean that "stopped" was still to come.
  EXPECT_EQ(HealthStatus(paths_), "enrolling");
  std::string log = ReadAll(paths_.LogDir / "agent.log");
  EXPECT_EQ(log.find("service arrêté sur erreur"), std::string::npos) << log;
}

TEST_F(VlsAgentServiceTest, ServiceWithoutConfigurationEndsByItselfWithExitCodeOne) {
  // Takes away the configuration that SetUp wrote, leaving the service installed but with nothing
  // to start from.
  fs::remove(paths_.Config);
  ASSERT_FALSE(manager_->Start("VelistoAgent"));
  // No control is sent and the running state isn't waited for, because the service may already
  // have left it when the test looks.
  auto stopped = WaitFor(vls::platform::ServiceState::kStopped);
  EXPECT_EQ(stopped.win32_exit_code, 1u);
  EXPECT_EQ(HealthStatus(paths_), "stopped");
}

}  // namespace
