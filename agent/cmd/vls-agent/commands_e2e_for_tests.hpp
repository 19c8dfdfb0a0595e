// The rig of the end-to-end tests of remote commands: the real `vls-agent run` against the test
// gateway (tests/peers/gateway) on loopback, with the stand-in interpreters (tests/stand_ins)
// under a SystemRoot of the test's own. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/internal/core/commands/interpreters_for_tests.hpp"
#ifdef _WIN32
#include "agent/internal/platform/windows/registry_windows.hpp"
#else
#include "agent/internal/platform/linux/registry_linux.hpp"
#endif
#include "base/eventually_for_tests.hpp"

namespace vls::testing::commands {

namespace fs = std::filesystem;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::IntMember;
using vls::core::testing::Member;
using vls::core::testing::NoProblems;
using vls::core::testing::StrMember;
using vls::testing::TestGateway;

inline constexpr const char* kAcknowledged = "COMMAND_STATUS_ACKNOWLEDGED";
inline constexpr const char* kSucceeded = "COMMAND_STATUS_SUCCEEDED";
inline constexpr const char* kFailed = "COMMAND_STATUS_FAILED";
inline constexpr const char* kRejected = "COMMAND_STATUS_REJECTED";

inline std::string ResultMember(const boost::json::object& record, const char* key) {
  boost::json::value v = Member(record, {"detail", "command_result", key});
  return v.is_string() ? std::string(v.as_string()) : std::string();
}
inline bool Truncated(const boost::json::object& record) {
  boost::json::value v = Member(record, {"detail", "command_result", "output_truncated"});
  return v.is_bool() && v.as_bool();
}

inline std::string ScriptParams(const std::string& shell, const std::string& script,
                                int timeout_seconds = 0) {
  boost::json::object params{{"shell", shell}, {"script", script}};
  if (timeout_seconds > 0) params["timeout_seconds"] = timeout_seconds;
  return boost::json::serialize(params);
}

class CommandsEndToEndTest : public vls::testing::AgentProcessTest {
 protected:
  void SetUp() override {
    AgentProcessTest::SetUp();
    if (IsSkipped()) return;
    const fs::path system_root = dir_.path() / "Windows";
    ASSERT_TRUE(vls::core::installInterpreters(system_root));
    vls::base::SetEnvForTests("SystemRoot", system_root.string());
  }

  // Starts the gateway and the agent, and waits until the runner answers on the connection: a
  // command sent before the runner is bound to it is only answered on the next connection, so
  // an unknown command is sent until its refusal comes.
  void StartConnected() {
    gateway_.emplace(dir_.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}},
                                     "connect": {"default": {"inventory_requested": false}}})");
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
    StartAgent(*gateway_, "T-1");
    ASSERT_TRUE(gateway_->WaitOne("hello_ack")) << AgentErr();
    WaitRunnerBound();
  }

  void WaitRunnerBound() {
    const std::string id = "warm-up-" + std::to_string(++warmups_);
    for (int i = 0; i < 30 && Results(id).empty(); ++i) {
      ASSERT_TRUE(Send(id, "FORMAT_DISK", "{}"));
      gateway_->Wait("command_result", 1, 0, 1);
      (void)Eventually([&] { return !Results(id).empty(); },
                       {.limit = std::chrono::seconds(1), .every = kAcrossProcesses.every});
    }
    ASSERT_FALSE(Results(id).empty()) << AgentErr();
  }

  bool Send(const std::string& id, const std::string& type, const std::string& params,
            int expires_in_seconds = 300) {
    boost::json::object action{{"do", "command"},
                               {"command_id", id},
                               {"type", type},
                               {"params_json", params},
                               {"issued_by", "technicien@test"},
                               {"expires_in_seconds", expires_in_seconds}};
    return gateway_->Post("/links/all/actions", boost::json::serialize(action)).has_value();
  }

  // The command_result records of `id`, oldest first.
  std::vector<boost::json::object> Results(const std::string& id) const {
    std::vector<boost::json::object> out;
    for (const boost::json::object& r : gateway_->Records("command_result")) {
      if (StrMember(r, "command_id") == id) out.push_back(r);
    }
    return out;
  }

  // The results of `id` once there are `count` of them (60 s at most).
  std::vector<boost::json::object> WaitResults(const std::string& id, size_t count) const {
    (void)Eventually([&] { return Results(id).size() >= count; }, kAcrossProcesses);
    return Results(id);
  }

  // Nothing left in the agent's folder of script files.
  bool NoScriptFiles() const {
    return Eventually(
        [&] {
          std::error_code ec;
          fs::directory_iterator it(paths_.StateDir / "commandes", ec);
          return ec || it == fs::directory_iterator();
        },
        {.limit = std::chrono::seconds(10), .every = kAcrossProcesses.every});
  }

  void SetSwitch(const char* name, uint32_t value) {
    namespace p = vls::platform;
#ifdef _WIN32
    auto registry = p::NewWindowsRegistry();
#else
    auto registry = p::NewLinuxRegistry(Root());
#endif
    auto created =
        registry->CreateKey(p::RootKey::kLocalMachine, "SOFTWARE\\Policies\\ORVANE\\VELISTO",
                            p::KeyAccess::kAllAccess | p::KeyAccess::kWow64_64Key);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_FALSE(created->key->SetDWordValue(name, value));
  }

  std::optional<TestGateway> gateway_;
  int warmups_ = 0;
};

}  // namespace vls::testing::commands
