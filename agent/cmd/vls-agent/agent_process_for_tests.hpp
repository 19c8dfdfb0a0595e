// The real `vls-agent run` as a child process of an end-to-end test, with its own platform root,
// ProgramData and data folder in a temporary folder. Header-only, for this folder's tests.
//
// The agent logs one JSON object per line on its standard error (mode "run"); the fixture keeps
// that stream in a file and reads it back as records. TearDown interrupts an agent still running.
//
// Every case enrols the agent and stops it through Interrupt, so on Windows they skip: under wine
// because its CNG makes no device key, and on Windows because no Ctrl+C reaches a child whose
// output goes to files (child_process_for_tests.hpp).
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/cmd/vls-agent/child_process_for_tests.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/platform/services.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

#ifndef _WIN32
#include <signal.h>
#endif
#ifdef _WIN32
#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/platform/windows/key_storage_windows.hpp"
#endif

namespace vls::testing {

using core::testing::ReadText;
using core::testing::TestGateway;

#ifdef _WIN32
// Why the executable cannot be enrolled and stopped here: wine's CNG refuses the device key
// (probed with a key that is created but never finalised, so never persisted), else the missing
// Ctrl+C.
inline std::string NoEnrolmentOnWindows() {
  namespace p = platform;
  std::shared_ptr<p::KeyStorage> storage = p::NewWindowsKeyStorage();
  p::UniqueNcryptHandle provider(*storage);
  p::UniqueNcryptHandle key(*storage);
  if (storage->OpenStorageProvider(provider.Put(), p::kSoftwareKeyStorageProvider, 0) ==
          p::kStatusSuccess &&
      storage->CreatePersistedKey(provider.get(), key.Put(), p::kAlgorithmEcdsaP256,
                                  "VlsAgentTest-" + p::RandomNameForTests(), 0,
                                  p::kMachineKeyFlag) == p::kNteNotSupported) {
    return "wine 8's CNG refuses a persisted ECDSA P-256 key (NCryptCreatePersistedKey "
           "0x80090029): the agent cannot enrol";
  }
  return kNoInterruptOnWindows;
}
#endif

#ifndef _WIN32
// Stops the installed service VelistoAgent when it runs (30 s at most, then its process is
// killed), so that a case's service never outlives it.
inline void StopServiceForTests(platform::ServiceManager& manager) {
  using namespace std::chrono_literals;
  namespace p = platform;
  auto status = manager.Query("VelistoAgent");
  if (!status || status->state == p::ServiceState::kStopped) return;
  (void)manager.Control("VelistoAgent", p::ServiceControl::kStop);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
  auto stopped = p::WaitForServiceState(manager, ctx, "VelistoAgent", p::ServiceState::kStopped);
  cancel();
  if (!stopped && status->process_id != 0) ::kill(status->process_id, SIGKILL);
}
#endif

class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << NoEnrolmentOnWindows();
#endif
    ASSERT_FALSE(dir_.path().empty());
    std::filesystem::create_directories(Root());
    std::filesystem::create_directories(dir_.path() / "ProgramData");
    base::SetEnvForTests("VLS_PLATFORM_ROOT", Root().string());
    base::SetEnvForTests("ProgramData", (dir_.path() / "ProgramData").string());
    paths_ = config::NewPaths(dir_.path() / "data");
  }

  void TearDown() override {
    if (agent_.Started()) {
      if (!agent_.Interrupt()) agent_.Kill();
      agent_.Wait();
    }
  }

  std::filesystem::path Root() const { return dir_.path() / "root"; }

  // Starts `vls-agent run` against `gateway`, with an enrolment token file holding `token`
  // unless it is nullopt. A second start on the same data folder keeps its standard error of
  // before in agent-err.<n>.txt.
  void StartAgent(const TestGateway& gateway, const std::optional<std::string>& token) {
    std::vector<std::string> args = {AgentPath().string(), "run",
                                     "--data-dir",         paths_.Base.string(),
                                     "--server-url",       gateway.Info("server_url"),
                                     "--server-ca",        gateway.Info("ca_file")};
    if (token) {
      std::filesystem::path file = dir_.path() / "token.txt";
      std::ofstream(file) << *token << "\n";
      args.push_back("--enrollment-token-file");
      args.push_back(file.string());
    }
    std::error_code ec;
    if (std::filesystem::exists(ErrFile())) {
      std::filesystem::rename(
          ErrFile(), dir_.path() / ("agent-err." + std::to_string(++starts_) + ".txt"), ec);
    }
    agent_ = ChildProcessForTests(args, dir_.path() / "agent-out.txt", ErrFile());
    ASSERT_TRUE(agent_.Started());
  }

  // Interrupts the agent as Ctrl+C would and returns its exit code.
  int StopAgent() {
    if (!agent_.Interrupt()) return -1;
    return agent_.Wait();
  }

  std::string HealthStatus() const {
    auto health = config::LoadHealth(paths_);
    return health ? health->status : std::string();
  }
  // Whether the health file comes to show `status` (60 s at most).
  bool WaitHealth(const std::string& status) const {
    return base::testing::Eventually([&] { return HealthStatus() == status; },
                                     base::testing::kAcrossProcesses);
  }

  std::filesystem::path ErrFile() const { return dir_.path() / "agent-err.txt"; }
  std::string AgentErr() const { return ReadText(ErrFile()); }

  // The agent's log records so far whose "msg" is `msg`.
  std::vector<boost::json::object> LogRecords(const std::string& msg) const {
    std::vector<boost::json::object> records;
    std::istringstream lines(AgentErr());
    std::string line;
    while (std::getline(lines, line)) {
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(line, ec);
      if (ec || !v.is_object()) continue;
      if (core::testing::StrMember(v.as_object(), "msg") == msg) records.push_back(v.as_object());
    }
    return records;
  }

  // The first log record whose "msg" is `msg`, waited for (60 s at most).
  std::optional<boost::json::object> WaitLog(const std::string& msg) const {
    std::optional<boost::json::object> found;
    (void)base::testing::Eventually(
        [&] {
          std::vector<boost::json::object> records = LogRecords(msg);
          if (!records.empty()) found = records.front();
          return found.has_value();
        },
        base::testing::kAcrossProcesses);
    return found;
  }

  // The device keys in the key store of the platform root (PEM files of the Linux backend).
  int KeyFiles() const {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Root() / "keys", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".pem") ++n;
    }
    return n;
  }

  platform::TempDirForTests dir_;
  config::Paths paths_;
  ChildProcessForTests agent_;
  int starts_ = 0;
};

}  // namespace vls::testing
