// runHelperSession with real processes and pipes: the test is the service (on the Linux
// backends rooted in a folder of its own), and copies of the test binary started through
// launchHelperProcess are its session helpers, each acting as its technician's name says.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/internal/config/load.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/helper/helper_config.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/json.hpp"

namespace vls::core {
namespace {

namespace kind = session::helper_kind;

constexpr const char* kUserSid = "S-1-5-21-5-5-5-1000";

// What a stand-in helper read, for the test: <platform root>/helper-<pid>.txt, one line per
// message ("S <payload>", "B <payload>", "Q").
void note(const std::filesystem::path& root, const std::string& line) {
  std::ofstream(root / ("helper-" + std::to_string(::getpid()) + ".txt"), std::ios::app)
      << line << "\n";
}

// The stand-in helper: opens its pipe as the real one does, reads its start block and, after
// the technician's name,
//   "Refus"      declines (decision 1);
//   "Fin"        accepts, reads "B", then reports "USER_TERMINATED";
//   "Quitter"    accepts, reads "B", waits for "Q", then reports "VIEWER_DISCONNECTED";
//   "Bloqué"     as "Fin", then stops itself (SIGSTOP) with its pipe still open.
uint32_t runStandInHelper(const std::vector<std::string>& args) {
  const char* rootText = std::getenv("VLS_PLATFORM_ROOT");
  if (!rootText) return 4;
  const std::filesystem::path root = rootText;
  std::shared_ptr<platform::NamedPipes> pipes = platform::NewLinuxNamedPipes(root);
  auto end = session::OpenHelperPipe(*pipes, args[3], static_cast<uint32_t>(std::stoul(args[5])));
  if (!end) return 3;
  auto start = session::readMsg(**end);
  if (!start || start->kind != kind::kStart) return 5;
  note(root, "S " + start->payload);
  auto config = base::json::Unmarshal<session::HelperConfig>(start->payload);
  if (!config) return 6;
  const std::string& name = config->start.TechnicianName;
  const bool accept = name != "Refus";
  if (session::writeMsg(**end, kind::kDecision, std::string(1, accept ? '\0' : '\1'))) return 7;
  if (!accept) return 0;
  auto info = session::readMsg(**end);
  if (!info) return 8;
  note(root, std::string(1, info->kind) + " " + info->payload);
  std::string reason = "USER_TERMINATED";
  if (name == "Quitter") {
    auto quit = session::readMsg(**end);
    if (!quit) return 9;
    note(root, std::string(1, quit->kind));
    reason = "VIEWER_DISCONNECTED";
  }
  if (session::writeMsg(**end, kind::kEnd, reason)) return 10;
  if (name == "Bloqué") ::raise(SIGSTOP);
  // Until the service closes the pipe.
  while (session::readMsg(**end)) {
  }
  return 0;
}

class StandInHelperEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::vector<std::string> args = platform::child_for_tests::OwnArguments();
    if (args.size() != 6 || args[1] != "session-helper") return;
    platform::child_for_tests::Exit(runStandInHelper(args));
  }
};

[[maybe_unused]] ::testing::Environment* const kStandInHelper =
    ::testing::AddGlobalTestEnvironment(new StandInHelperEnvironment);

class HelperSessionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WriteFileForTests(
        root_ / "sessions" / "table.json",
        R"({"console_session": 1, "sessions": [{"id": 1, "user": "marie", "domain": "PC-01",
            "state": "active", "sid": ")" +
            std::string(kUserSid) + R"(", "uid": )" + std::to_string(::geteuid()) + R"(, "gid": )" +
            std::to_string(::getegid()) + R"(, "logon_id": 77}]})");
    system_ = platform::NewLinuxSystem(root_);
    // The helper finds the platform in the machine's environment, as every user's process does.
    auto key = system_.registry->CreateKey(
        platform::RootKey::kLocalMachine,
        "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
        platform::KeyAccess::kSetValue);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetStringValue("VLS_PLATFORM_ROOT", root_.string()));
    ASSERT_FALSE(config::SaveConfig(paths_, {"https://gw.example", ca_}));

    auto parts = std::make_shared<serviceParts>();
    parts->system = {system_.sessions, system_.tokens, system_.processes, system_.named_pipes,
                     system_.this_process};
    parts->paths = paths_;
    runner_.log = logging::New(logging::Level::kInfo, {log_});
    runner_.machine = true;
    runner_.service = parts;
    request_.streamURL = "wss://gw.example/agent/v1/sessions/s1/stream";
    request_.streamToken = "tok";
    request_.accept = [this] {
      accepted_ = true;
      return base::Error();
    };
  }

  // What the one helper started noted.
  std::vector<std::string> helperNotes() {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (entry.path().filename().string().rfind("helper-", 0) != 0) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  platform::TempDirForTests dir_;
  std::filesystem::path root_ = dir_.path() / "platform";
  config::Paths paths_ = config::NewPaths(dir_.path() / "data");
  std::string ca_ = config::testing::NewCAPem("Velisto CA");
  platform::System system_;
  std::shared_ptr<logging::testing::CapturedLog> log_ =
      std::make_shared<logging::testing::CapturedLog>();
  localRunner runner_;
  sessionRequest request_;
  bool accepted_ = false;
};

TEST_F(HelperSessionProcessTest, TheHelperRunsTheSessionOverItsPipe) {
  struct Case {
    const char* technician;
    int code;
    const char* reason;
    bool accepted;
  };
  const Case cases[] = {
      {"Refus", kOutcomeDeclined, "", false},
      {"Fin", kOutcomeRan, "USER_TERMINATED", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.technician);
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (entry.path().filename().string().rfind("helper-", 0) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
    accepted_ = false;
    request_.params.TechnicianName = c.technician;
    runnerOutcome out = runHelperSession(runner_, base::Background(), request_);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_FALSE(out.err) << out.err.message();
    EXPECT_EQ(accepted_, c.accepted);
    std::vector<std::string> notes = helperNotes();
    ASSERT_GE(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "S " + *base::json::Marshal(helperConfigFor(request_, ca_, /*direct=*/false)));
    if (c.accepted) {
      ASSERT_EQ(notes.size(), 2u);
      EXPECT_EQ(notes[1], R"(B {"t":"desktop"})");
    }
  }
}

TEST_F(HelperSessionProcessTest, TheEndOfTheSessionAsksTheHelperToQuit) {
  request_.params.TechnicianName = "Quitter";
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread gateway([&] {
    EXPECT_TRUE(base::testing::Eventually([&] { return helperNotes().size() >= 2; },
                                          base::testing::kAcrossProcesses));
    cancel();  // the gateway's SessionClose
  });
  runnerOutcome out = runHelperSession(runner_, ctx, request_);
  gateway.join();
  EXPECT_EQ(out.reason, "VIEWER_DISCONNECTED");
  EXPECT_EQ(helperNotes().back(), "Q");
}

TEST_F(HelperSessionProcessTest, AHelperThatHangsIsKilledAfterItsPipeCloses) {
  request_.params.TechnicianName = "Bloqué";
  runnerOutcome out = runHelperSession(runner_, base::Background(), request_);
  EXPECT_EQ(out.reason, "USER_TERMINATED");
  // Its process is gone: terminated after its 5 s, and reaped by the platform.
  std::vector<pid_t> helpers;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("helper-", 0) == 0) helpers.push_back(std::stoi(file.substr(7)));
  }
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_TRUE(base::testing::Eventually([&] { return ::kill(helpers[0], 0) != 0; },
                                        base::testing::kAcrossProcesses));
}

}  // namespace
}  // namespace vls::core
#endif
