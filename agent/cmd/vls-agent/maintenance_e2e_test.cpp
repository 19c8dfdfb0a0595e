// The real executable installs, upgrades, repairs and removes itself as the service VelistoAgent
// of the Linux service manager (platform root, ProgramData and ProgramFiles in a temporary
// folder), and the installed service enrols and connects to the test gateway on loopback.
// Upgrades are made by vls-agent-newer, the same program reporting the next version.
//
// Installation needs the elevated token, which on Linux is root: every case skips otherwise, and
// on Windows, where the machine's own service manager would be changed (see
// agent_process_for_tests.hpp): there the file holds no case.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/internal/config/files.hpp"
#include "base/eventually_for_tests.hpp"
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/internal/platform/linux/platform_root_linux.hpp"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace p = vls::platform;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::StrMember;
using vls::testing::ChildProcessForTests;
using vls::testing::ReadText;
using vls::testing::TestGateway;

// The cases run the agent's commands as child processes and then check what those left behind: the
// service registration, the uninstall entry, the program file, the health file and the JSON result
// file. The fixture looks at that state through system_, opened on the same root folder as the
// children. A case starts the gateway first, because the install command takes its address and
// certificate from it. Most cases then install and wait for the connection before they upgrade,
// repair, damage or remove the installation. Teardown stops the service, so that it does not run
// on into the next case.
constexpr const char* kVersion = "0.3.21";
// This must differ from kVersion: two cases tell the gateway to withhold its acknowledgement from
// this version, and they still need the first install, which reports kVersion, to connect.
constexpr const char* kNewerVersion = VLS_NEWER_VERSION;
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelistoAgent";
// The refusal is looked for both on the error stream, after the prefix "erreur: ", and alone as
// the "error" member of the result file.
constexpr const char* kBusy = "une installation ou une maintenance est déjà en cours";

fs::path NewerAgentPath() { return p::PathOfHostPathForTests(VLS_AGENT_NEWER_PATH); }

struct Outcome {
  // Stays -1 until the child has been waited for, so a result that was never filled in does not
  // look like a success.
  int exit_code = -1;
  std::string out;
  std::string err;
};

class MaintenanceEndToEndTest : public vls::testing::AgentProcessTest {
 protected:
  void SetUp() override {
    AgentProcessTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the rest
    // would run on a fixture that was not set up.
    if (IsSkipped()) return;
#ifndef _WIN32
    if (::geteuid() != 0) GTEST_SKIP() << "installation needs root, the elevated token on Linux";
    // program_ below is built on this same folder, so the two have to change together.
    vls::base::SetEnvForTests("ProgramFiles", (dir_.path() / "Program Files").string());
    installed_ = vls::config::NewPaths(dir_.path() / "ProgramData" / "VELISTO");
    program_ = dir_.path() / "Program Files" / "VELISTO" / "vls-agent.exe";
    // The test's own handle on the service manager, registry, mutexes and processes that the child
    // commands act on. It is how a case sees their effects and makes its own damage.
    system_ = p::NewLinuxSystem(Root());
#endif
  }

  void TearDown() override {
    // The pointer is still null when SetUp skipped before it filled system_. The stop comes before
    // the base class's teardown, while the fixture is still whole.
    if (system_.service_manager) vls::testing::StopServiceForTests(*system_.service_manager);
    AgentProcessTest::TearDown();
  }

  // Runs `program` with `args` to its end.
  Outcome Command(const fs::path& program, std::vector<std::string> args) {
    // The program's path goes in front as the child's argv[0], so callers pass only the real
    // arguments.
    args.insert(args.begin(), program.string());
    // Each command writes to its own pair of files: the first to cmd-out.1.txt and cmd-err.1.txt,
    // the second to cmd-out.2.txt and cmd-err.2.txt. A later command thus never overwrites the
    // output of an earlier one.
    const std::string n = std::to_string(++commands_);
    const fs::path out = dir_.path() / ("cmd-out." + n + ".txt");
    const fs::path err = dir_.path() / ("cmd-err." + n + ".txt");
    ChildProcessForTests child(args, out, err);
    Outcome o;
    // The files are read only after the child has ended, when its output is complete.
    o.exit_code = child.Wait();
    o.out = ReadText(out);
    o.err = ReadText(err);
    return o;
  }
  Outcome Agent(std::vector<std::string> args) {
    return Command(vls::testing::AgentPath(), std::move(args));
  }

  // A gateway that enrols the token "T-1" and answers every connection, with `connect` as the
  // connections' behaviour.
  void StartGateway(const std::string& connect = "{}") {
    // `connect` is pasted into the text as it stands, so it must itself be a JSON value. The
    // default gives "connect": {"default": {}}, with no special behaviour.
    gateway_.emplace(dir_.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}},
                                     "connect": {"default": )" +
                                      connect + "}}");
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
  }

  // Needs a started gateway, since it reads the address and the certificate file from it. It
  // returns the outcome unchecked, so cases that expect a refusal can use it too.
  Outcome InstallCommand() {
    fs::path token = dir_.path() / "token.txt";
    // The stream is a temporary that closes at the end of this statement, so the token is on disk
    // before the child is started to read it.
    std::ofstream(token) << "T-1\n";
    return Agent({"install", "--server-url", gateway_->Info("server_url"), "--server-ca",
                  gateway_->Info("ca_file"), "--enrollment-token-file", token.string()});
  }

  // Installs, and waits until the service is connected.
  void InstallConnected() {
    Outcome o = InstallCommand();
    ASSERT_EQ(o.exit_code, 0) << o.err;
    // A zero exit code is not taken as proof of a connection: the health file has to say so, and
    // on failure it is printed together with the agent's log.
    ASSERT_TRUE(WaitConnected(kVersion)) << Health() << ReadText(installed_.LogDir / "agent.log");
  }

  std::string Health() const { return ReadText(installed_.Health); }
  // Both the status and the version must match. After an upgrade, a health file left by 0.3.21 may
  // still say "connected", and the version keeps it from ending the wait for the newer program too
  // early.
  bool WaitConnected(const std::string& version) const {
    return Eventually(
        [&] {
          // A health file that cannot be loaded yet counts as "not connected yet", and the next
          // try reads it again.
          auto h = vls::config::LoadHealth(installed_);
          return h && h->status == "connected" && h->version == version;
        },
        kAcrossProcesses);
  }

  // Opens the uninstall key anew on each call, so a caller sees what the last command wrote, and
  // gives null when the key cannot be opened. Full access is asked for because a repair case
  // deletes a value through it; the 64-bit view must be the one the installer writes to.
  std::unique_ptr<p::Key> Entry() const {
    auto key = system_.registry->OpenKey(p::RootKey::kLocalMachine, kUninstallKey,
                                         p::KeyAccess::kAllAccess | p::KeyAccess::kWow64_64Key);
    return key ? std::move(*key) : nullptr;
  }
  // A missing key and a missing value give two different marker texts instead of a crash, so a
  // failed comparison shows which of them was absent.
  std::string EntryText(const char* name) const {
    auto key = Entry();
    if (!key) return "<pas d'entrée>";
    auto text = key->GetStringValue(name);
    return text ? *text : "<absent>";
  }

  // A missing, malformed or non-object file gives an empty object. The checks then fail by
  // themselves: result["success"] on an empty object is null, which equals neither true nor false.
  static boost::json::object ResultOf(const fs::path& file) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(ReadText(file), ec);
    return !ec && v.is_object() ? v.as_object() : boost::json::object();
  }

  // Filled by StartGateway rather than in SetUp, because each case chooses how connections behave.
  std::optional<TestGateway> gateway_;
  vls::config::Paths installed_;
  fs::path program_;
  p::System system_;
  int commands_ = 0;
};

// Checks the whole footprint of an install, then installs again. The second attempt must fail with
// advice to upgrade or repair, and must leave the first installation registered.
TEST_F(MaintenanceEndToEndTest, InstallRegistersStartsAndConnectsAndASecondInstallIsRefused) {
  StartGateway();
  InstallConnected();

  auto registration = system_.service_manager->QueryConfig("VelistoAgent");
  ASSERT_TRUE(registration) << registration.error().message();
  EXPECT_EQ(registration->image, program_);
  // The service is registered with the bare executable, so the program has to recognise by itself
  // that it runs as a service.
  EXPECT_TRUE(registration->arguments.empty());
  EXPECT_EQ(registration->display_name, "VELISTO SERVICE");
  EXPECT_EQ(registration->start_type, p::ServiceStartType::kAutomatic);
  EXPECT_NE(registration->description.find("Toute session à distance est signalée"),
            std::string::npos);
  EXPECT_EQ(registration->sid_type, p::ServiceSidType::kUnrestricted);
  auto recovery = system_.service_manager->QueryRecovery("VelistoAgent");
  ASSERT_TRUE(recovery);
  using Action = p::RecoveryAction;
  // Failures are answered by restarts after 5, 30 and then 60 seconds; 86400s is one day. The
  // whole structure is compared, so an added or reordered action fails here.
  EXPECT_EQ(*recovery, (p::ServiceRecovery{
                           86400s,
                           {Action{Action::Type::kRestart, 5s}, Action{Action::Type::kRestart, 30s},
                            Action{Action::Type::kRestart, 60s}}}));

  EXPECT_EQ(ReadText(program_), ReadText(vls::testing::AgentPath()));
  EXPECT_EQ(EntryText("DisplayVersion"), kVersion);
  EXPECT_EQ(EntryText("DisplayName"), "VELISTO — assistance à distance ORVANE");
  EXPECT_EQ(EntryText("Publisher"), "ORVANE");
  EXPECT_EQ(EntryText("DisplayIcon"), program_.string());
  EXPECT_EQ(EntryText("InstallLocation"), program_.parent_path().string());
  // The path needs its quotes because it contains the space of "Program Files"; without them the
  // command would split inside the folder name.
  EXPECT_EQ(EntryText("UninstallString"), "\"" + program_.string() + "\" uninstall");
  auto entry = Entry();
  ASSERT_TRUE(entry);
  // The size is in units of 1024 bytes, rounded down: a program of 5000000 bytes gives 4882.
  EXPECT_EQ(*entry->GetIntegerValue("EstimatedSize"), fs::file_size(program_) / 1024);
  EXPECT_EQ(*entry->GetIntegerValue("NoModify"), 1u);
  EXPECT_EQ(*entry->GetIntegerValue("NoRepair"), 1u);

#ifndef _WIN32
  // The data folder is root's alone.
  struct stat st {};
  ASSERT_EQ(::stat(installed_.Base.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions to
  // compare with 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  Outcome status = Agent({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("Agent ID      : " + vls::config::LoadState(installed_)->agent_id),
            std::string::npos)
      << status.out;

  Outcome again = InstallCommand();
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("erreur: VELISTO est déjà installé : utilisez Mettre à jour ou Réparer"),
            std::string::npos)
      << again.err;
  EXPECT_TRUE(system_.service_manager->QueryConfig("VelistoAgent"));
}

TEST_F(MaintenanceEndToEndTest, UpgradeByTheNewerProgramKeepsABackupAndUpdatesTheEntry) {
  StartGateway();
  InstallConnected();
  // Read before the upgrade replaces the file, since the backup is compared with these bytes
  // later.
  const std::string old_bytes = ReadText(program_);
  const std::string agent_id = vls::config::LoadState(installed_)->agent_id;

  const fs::path result_file = dir_.path() / "resultat.json";
  // The newer program is run from where it was built and installs itself over program_, as the
  // comparison of the two files below confirms.
  Outcome o = Command(NewerAgentPath(),
                      {"upgrade", "--timeout", "60s", "--result-file", result_file.string()});
  ASSERT_EQ(o.exit_code, 0) << o.err << o.out;

  boost::json::object result = ResultOf(result_file);
  EXPECT_EQ(StrMember(result, "operation"), "upgrade");
  EXPECT_EQ(StrMember(result, "version"), kNewerVersion);
  EXPECT_EQ(StrMember(result, "previous_version"), kVersion);
  EXPECT_EQ(StrMember(result, "agent_id"), agent_id);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["rolled_back"], false);
  // A success has no "error" member at all, not an empty one.
  EXPECT_FALSE(result.contains("error"));
  EXPECT_NE(StrMember(result, "completed_at").find('Z'), std::string::npos);
  // The result is also printed on standard output. This looks for its text, so the space after the
  // colon counts.
  EXPECT_NE(o.out.find("\"operation\": \"upgrade\""), std::string::npos);

  EXPECT_EQ(ReadText(program_), ReadText(NewerAgentPath()));
  EXPECT_EQ(EntryText("DisplayVersion"), kNewerVersion);
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(installed_.Base / "backups")) {
    backups.push_back(e.path());
  }
  // One upgrade leaves exactly one backup. Its name is checked only by its start, as the rest is
  // not fixed here.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename().string().rfind("vls-agent-", 0), 0u);
  EXPECT_EQ(ReadText(backups[0]), old_bytes);
  // The gateway saw the new version say hello.
  bool newer_seen = false;
  // The records also hold the greetings of the version installed first, so one match among them is
  // enough.
  for (const auto& hello : gateway_->Records("hello")) {
    newer_seen = newer_seen || StrMember(hello, "agent_version") == kNewerVersion;
  }
  EXPECT_TRUE(newer_seen);
  EXPECT_EQ(vls::config::LoadState(installed_)->agent_id, agent_id);  // the identity stays
}

TEST_F(MaintenanceEndToEndTest, AnUpgradeThatNeverConnectsIsRolledBack) {
  // Only the newer version goes without its acknowledgement. The old one can connect at install
  // and again after the rollback.
  StartGateway(std::string(R"({"withhold_ack_versions": [")") + kNewerVersion + "\"]}");
  InstallConnected();
  const std::string old_bytes = ReadText(program_);

  const fs::path result_file = dir_.path() / "resultat.json";
  // The upgrade has to use up this whole limit before it gives up, so the value sets how long the
  // case lasts.
  Outcome o = Command(NewerAgentPath(),
                      {"upgrade", "--timeout", "8s", "--result-file", result_file.string()});
  EXPECT_EQ(o.exit_code, 1);
  boost::json::object result = ResultOf(result_file);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["rolled_back"], true);
  EXPECT_EQ(StrMember(result, "error"),
            "la connexion sécurisée au serveur n'a pas été confirmée dans le délai prévu ; "
            "vérifiez Internet et réessayez");
  EXPECT_EQ(ReadText(program_), old_bytes);
  EXPECT_EQ(EntryText("DisplayVersion"), kVersion);
  // The previous program runs again; its backup stays.
  auto status = system_.service_manager->Query("VelistoAgent");
  ASSERT_TRUE(status);
  // Any state but stopped is accepted, since a service that was just started again may not have
  // reached the running state.
  EXPECT_NE(status->state, p::ServiceState::kStopped);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(installed_.Base / "backups"), fs::directory_iterator()),
      1);
}

TEST_F(MaintenanceEndToEndTest, ASecondMaintenanceIsRefusedWhileOneRunsAndTheLockOutlivesNoKill) {
  StartGateway(std::string(R"({"withhold_ack_versions": [")") + kNewerVersion + "\"]}");
  InstallConnected();

  // An upgrade that waits for a connection that never comes holds the lock meanwhile.
  ChildProcessForTests upgrading({NewerAgentPath().string(), "upgrade", "--timeout", "5m"},
                                 dir_.path() / "up-out.txt", dir_.path() / "up-err.txt");
  ASSERT_TRUE(upgrading.Started());
  ASSERT_TRUE(Eventually(
      [&] {
        // The outer result tells whether the call worked, the inner one whether the lock was
        // obtained. The wait ends when the call works but gives no lock, which means the upgrade
        // holds it. Going on earlier could let the repair take the lock first.
        auto held = system_.named_mutexes->TryAcquire("Global\\VelistoMaintenance", "");
        return held && !*held;
      },
      kAcrossProcesses));

  const fs::path result_file = dir_.path() / "reparation.json";
  Outcome repair = Agent({"repair", "--timeout", "5s", "--result-file", result_file.string()});
  EXPECT_EQ(repair.exit_code, 1);
  EXPECT_NE(repair.err.find(std::string("erreur: ") + kBusy), std::string::npos) << repair.err;
  // A refused command still writes its result file, so whoever reads only that file learns why
  // nothing was done.
  boost::json::object result = ResultOf(result_file);
  EXPECT_EQ(StrMember(result, "operation"), "repair");
  EXPECT_EQ(StrMember(result, "error"), kBusy);
  EXPECT_EQ(result["success"], false);
  // Uninstalling is kept out by the same lock; otherwise it could remove files while the upgrade
  // replaces them.
  Outcome uninstall = Agent({"uninstall"});
  EXPECT_EQ(uninstall.exit_code, 1);
  EXPECT_NE(uninstall.err.find(kBusy), std::string::npos) << uninstall.err;

  // A holder killed outright leaves the lock free.
  ASSERT_TRUE(upgrading.Kill());
  // Killing only sends the signal. Waiting makes sure that the process is gone before the lock is
  // tried.
  upgrading.Wait();
  auto held = system_.named_mutexes->TryAcquire("Global\\VelistoMaintenance", "");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_TRUE(*held);
}

TEST_F(MaintenanceEndToEndTest, AnUpgradeStartedAsTheSelfUpdateStartsItOutlivesTheService) {
  StartGateway();
  InstallConnected();
  // Its own process group, its result file, and nothing of the test's streams kept open.
  const fs::path result_file = dir_.path() / "updater" / "result.json";
  // The folder is made before the start, so that the updater finds a place for its result file.
  fs::create_directories(result_file.parent_path());
  p::StartRequest request;
  request.application = NewerAgentPath();
  // The command line is a single string and the result path is not quoted in it, so the temporary
  // folder's path must not contain a space.
  request.command_line = "vls-agent.exe upgrade --expected-version " + std::string(kNewerVersion) +
                         " --timeout 90s --result-file " + result_file.string();
  request.creation_flags = p::CreationFlags::kNoWindow | p::CreationFlags::kBelowNormalPriority |
                           p::CreationFlags::kNewProcessGroup;
  auto updater = system_.processes->Start(request);
  ASSERT_TRUE(updater) << updater.error().message();
  // This wait has no deadline of its own; the upgrade's limit of 90 seconds is what bounds it.
  auto code = (*updater)->Wait(vls::base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << ReadText(result_file);
  boost::json::object result = ResultOf(result_file);
  EXPECT_EQ(result["success"], true) << ReadText(result_file);
  EXPECT_EQ(StrMember(result, "version"), kNewerVersion);
  // The health file is checked as well as the result, so the new service itself must have reported
  // the connection under its own version.
  EXPECT_TRUE(WaitConnected(kNewerVersion)) << Health();
}

// What a repair puts right.
struct DamageCase {
  // Also becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  // Takes the base fixture because the class with the damaging methods is declared only further
  // down.
  std::function<void(MaintenanceEndToEndTest&)> damage;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the structure.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The damaging methods are public because the lambdas in the parameter list call them from outside
// the class, where the fixture's protected members are out of reach.
class RepairEndToEndTest : public MaintenanceEndToEndTest,
                           public ::testing::WithParamInterface<DamageCase> {
 public:
  void StopService() {
    ASSERT_TRUE(system_.service_manager->Control("VelistoAgent", p::ServiceControl::kStop));
    auto [ctx, cancel] = vls::base::WithTimeout(vls::base::Background(), 30s);
    // The stop control is only a request, so the state is awaited, for 30 seconds at most. Going
    // on earlier would damage an installation whose service is still running.
    ASSERT_TRUE(p::WaitForServiceState(*system_.service_manager, ctx, "VelistoAgent",
                                       p::ServiceState::kStopped));
    cancel();
  }
  void DeleteRegistration() {
    // The service is stopped first because Windows only marks a running service for deletion and
    // keeps its registration until it ends.
    StopService();
    // Delete returns an error, which is false when there is none; hence ASSERT_FALSE for a
    // success.
    ASSERT_FALSE(system_.service_manager->Delete("VelistoAgent"));
  }
  void DeleteProgram() {
    StopService();
    // fs::remove gives false when there was no file, so this also proves that the program was in
    // place before the damage.
    ASSERT_TRUE(fs::remove(program_));
  }
  // The one damage done without stopping the service: the repair then meets a running agent.
  void DeleteDisplayVersion() { ASSERT_FALSE(Entry()->DeleteValue("DisplayVersion")); }
};

// Runs once for each kind of damage. Whatever was broken, the repair must restore the
// registration, program and entry together, and keep the agent's identity rather than enrol a new
// one.
TEST_P(RepairEndToEndTest, PutsTheInstallationRightAndKeepsTheIdentity) {
  StartGateway();
  InstallConnected();
  const std::string agent_id = vls::config::LoadState(installed_)->agent_id;
  GetParam().damage(*this);

  const fs::path result_file = dir_.path() / "reparation.json";
  Outcome o = Agent({"repair", "--timeout", "60s", "--result-file", result_file.string()});
  ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
  boost::json::object result = ResultOf(result_file);
  EXPECT_EQ(StrMember(result, "operation"), "repair");
  EXPECT_EQ(StrMember(result, "version"), kVersion);
  EXPECT_EQ(StrMember(result, "agent_id"), agent_id);
  EXPECT_EQ(result["success"], true);
  // A repair puts the same version back, so it reports no previous one, unlike an upgrade.
  EXPECT_FALSE(result.contains("previous_version"));

  auto registration = system_.service_manager->QueryConfig("VelistoAgent");
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->image, program_);
  EXPECT_EQ(registration->start_type, p::ServiceStartType::kAutomatic);
  EXPECT_EQ(registration->sid_type, p::ServiceSidType::kUnrestricted);
  EXPECT_EQ(system_.service_manager->QueryRecovery("VelistoAgent")->actions.size(), 3u);
  EXPECT_EQ(ReadText(program_), ReadText(vls::testing::AgentPath()));
  EXPECT_EQ(EntryText("DisplayVersion"), kVersion);
  EXPECT_EQ(vls::config::LoadState(installed_)->agent_id, agent_id);
  // A single key file, as after an install: the repair has not added a second one beside it.
  EXPECT_EQ(KeyFiles(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, RepairEndToEndTest,
    ::testing::Values(DamageCase{"RegistrationDeleted",
                                 [](MaintenanceEndToEndTest& t) {
                                   // The cast is valid because these parameters are given only to
                                   // RepairEndToEndTest, so the object is one.
                                   static_cast<RepairEndToEndTest&>(t).DeleteRegistration();
                                 }},
                      DamageCase{"ProgramDeleted",
                                 [](MaintenanceEndToEndTest& t) {
                                   static_cast<RepairEndToEndTest&>(t).DeleteProgram();
                                 }},
                      DamageCase{"DisplayVersionDeleted",
                                 [](MaintenanceEndToEndTest& t) {
                                   static_cast<RepairEndToEndTest&>(t).DeleteDisplayVersion();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaintenanceEndToEndTest, UninstallRemovesServiceEntryShortcutsKeyAndFolders) {
  StartGateway();
  InstallConnected();
  ASSERT_EQ(KeyFiles(), 1);
  std::vector<fs::path> shortcuts;
  for (auto folder : {p::KnownFolder::kCommonPrograms, p::KnownFolder::kPublicDesktop}) {
    shortcuts.push_back(*system_.known_folders->Path(folder) / "Demander de l'aide (ORVANE).lnk");
    // The test writes the shortcuts itself, with any content: the uninstall has to find them by
    // folder and name.
    p::WriteFileForTests(shortcuts.back(), "raccourci");
  }

  // The command runs from the built program, not from program_, so the file to be removed is not
  // the one being executed.
  Outcome o = Agent({"uninstall"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.err.find("VELISTO a été désinstallé de ce PC."), std::string::npos) << o.err;
  EXPECT_FALSE(system_.service_manager->QueryConfig("VelistoAgent"));
  EXPECT_FALSE(Entry());
  for (const fs::path& s : shortcuts) EXPECT_FALSE(fs::exists(s)) << s;
  EXPECT_EQ(KeyFiles(), 0);
  EXPECT_FALSE(fs::exists(installed_.Base));
  EXPECT_FALSE(fs::exists(program_.parent_path()));
}

#ifndef _WIN32
TEST_F(MaintenanceEndToEndTest, ADataFolderMadeBeforehandByNobodyIsNoLongerTheirs) {
  // `nobody` reaches the folder: the test's folders are open to others for this case.
  for (fs::path d = installed_.Base.parent_path(); d != d.root_path(); d = d.parent_path()) {
    fs::permissions(d, fs::perms::others_exec, fs::perm_options::add);
    if (d == dir_.path()) break;
  }
  // Passing through is not enough to create a folder, so ProgramData itself is also opened for
  // writing.
  fs::permissions(installed_.Base.parent_path(), fs::perms::others_all, fs::perm_options::add);
  auto as_nobody = [&](const std::string& script) {
    // User, group and supplementary groups are all given up; with root's groups left, the script
    // could still have rights that `nobody` lacks.
    Outcome o = Command("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                             "/bin/sh", "-c", script});
    return o.exit_code;
  };
  const std::string folder = installed_.Base.string();
  // The steps are chained with &&, so a zero exit code proves that both folders and the file were
  // made.
  ASSERT_EQ(as_nobody("mkdir '" + folder + "' && mkdir '" + folder + "/logs' && echo x > '" +
                      folder + "/logs/piège.txt'"),
            0);

  StartGateway();
  InstallConnected();
  EXPECT_NE(as_nobody("echo y > '" + folder + "/nouveau.txt'"), 0);
  EXPECT_NE(as_nobody("echo y >> '" + folder + "/logs/piège.txt'"), 0);
  // The owner of a folder may change its mode whatever the mode is, so this failure shows that the
  // ownership was taken over, not just the permissions.
  EXPECT_NE(as_nobody("chmod 0777 '" + folder + "'"), 0);
  struct stat st {};
  // The file inside must have changed hands too, not only the folders above it. The test can look
  // because it runs as root.
  ASSERT_EQ(::stat((installed_.Base / "logs" / "piège.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(MaintenanceEndToEndTest, ALinkInPlaceOfTheLogsFolderIsRefused) {
  fs::create_directories(installed_.Base);
  fs::create_directories(dir_.path() / "ailleurs");
  // The link stands where the installer expects its logs folder; access rights set through it
  // would land on the other folder.
  fs::create_directory_symlink(dir_.path() / "ailleurs", installed_.LogDir);
  StartGateway();
  // Uses the bare command because the install is expected to fail.
  Outcome o = InstallCommand();
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(
      o.err.find("erreur: ACL de " + installed_.LogDir.string() + ": dossier remplacé par un lien"),
      std::string::npos)
      << o.err;
  // A failed install leaves nothing but its folders.
  EXPECT_FALSE(system_.service_manager->QueryConfig("VelistoAgent"));
  EXPECT_FALSE(Entry());
  EXPECT_FALSE(fs::exists(installed_.Config));
  EXPECT_FALSE(fs::exists(program_));
}
#endif

}  // namespace
#endif  // _WIN32
