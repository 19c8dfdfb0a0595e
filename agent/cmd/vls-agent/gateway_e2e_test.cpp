// The real `vls-agent run` against the test gateway (tests/peers/gateway) on loopback: an
// enrolment with a token followed by the connection and a clean stop, a refused enrolment, and
// a revocation by the gateway. The gateway is watched through its control endpoint: /wait is a
// long-poll, so every wait below has a generous limit and no test measures a duration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

fs::path SourceDir() {
  if (const char* dir = std::getenv("VLS_SOURCE_DIR"); dir && *dir) return dir;
  return VLS_SOURCE_DIR_DEFAULT;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (at most 60 s of real time, a safety net) until `ready` holds.
bool Eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

pid_t SpawnWithOutput(const std::vector<std::string>& args, const fs::path& out,
                      const fs::path& err) {
  std::vector<std::string> argv = args;
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit code of `pid`, or -1 when it did not exit normally.
int WaitExit(pid_t pid) {
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return -1;
}

// The gateway as a child process, driven and watched through its control endpoint.
class TestGateway {
 public:
  TestGateway(const fs::path& dir, const std::string& scenario) {
    std::ofstream(dir / "scenario.json") << scenario;
    fs::path state = dir / "gw.json";
    ::setenv("PYTHONPATH", VLS_PYTHON_DIR, 1);
    pid_ = SpawnWithOutput(
        {"/usr/bin/python3", (SourceDir() / "tests/peers/gateway/gateway.py").string(),
         "--state-file", state.string(), "--ca-out", (dir / "gw-ca.pem").string(), "--scenario",
         (dir / "scenario.json").string()},
        dir / "gw-events.jsonl", dir / "gw-err.txt");
    // The state file is written atomically once the gateway listens.
    for (int i = 0; i < 600 && pid_ > 0 && !fs::exists(state); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(ReadAll(state), ec);
    if (!ec && v.is_object()) info_ = v.as_object();
  }
  ~TestGateway() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  bool Started() const { return !Info("server_url").empty() && ControlPort() > 0; }

  std::string Info(const char* key) const {
    const boost::json::value* v = info_.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }

  // The first `count` records of `event` (after `since`), long-polled for at most `limit`;
  // empty when they did not come.
  std::vector<boost::json::object> Wait(const std::string& event, int count = 1, int since = 0,
                                        int limit_seconds = 90) {
    std::optional<boost::json::value> answer =
        Request(http::verb::get, "/wait?event=" + event + "&count=" + std::to_string(count) +
                                     "&since=" + std::to_string(since) +
                                     "&timeout=" + std::to_string(limit_seconds));
    std::vector<boost::json::object> records;
    if (!answer || !answer->is_object()) return records;
    const boost::json::value* list = answer->as_object().if_contains("records");
    if (!list || !list->is_array()) return records;
    for (const boost::json::value& r : list->as_array()) {
      if (r.is_object()) records.push_back(r.as_object());
    }
    return records;
  }

  std::optional<boost::json::object> WaitOne(const std::string& event, int limit_seconds = 90) {
    std::vector<boost::json::object> records = Wait(event, 1, 0, limit_seconds);
    if (records.empty()) return std::nullopt;
    return records.front();
  }

 private:
  int ControlPort() const {
    const boost::json::value* v = info_.if_contains("control_port");
    return v && v->is_int64() ? static_cast<int>(v->as_int64()) : 0;
  }

  // One plain HTTP request to the control endpoint; the JSON body of a 200 answer.
  std::optional<boost::json::value> Request(http::verb verb, const std::string& target) {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect(
          {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(ControlPort())});
      http::request<http::string_body> request(verb, target, 11);
      request.set(http::field::host, "127.0.0.1");
      request.prepare_payload();
      http::write(socket, request);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(socket, buffer, response);
      if (response.result_int() != 200) return std::nullopt;
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(response.body(), ec);
      if (ec) return std::nullopt;
      return v;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  pid_t pid_ = -1;
  boost::json::object info_;
};

bool NoProblems(const boost::json::object& record) {
  const boost::json::value* p = record.if_contains("problems");
  return !p || (p->is_array() && p->as_array().empty());
}

std::int64_t IntMember(const boost::json::object& record, const char* key) {
  const boost::json::value* v = record.if_contains(key);
  return v && v->is_int64() ? v->as_int64() : -1;
}

// Each test: its own platform root, ProgramData, data folder and gateway.
class GatewayEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(dir_.path() / "root");
    fs::create_directories(dir_.path() / "ProgramData");
    ::setenv("VLS_PLATFORM_ROOT", (dir_.path() / "root").c_str(), 1);
    ::setenv("ProgramData", (dir_.path() / "ProgramData").c_str(), 1);
    paths_ = vls::config::NewPaths(dir_.path() / "data");
  }

  void TearDown() override {
    if (agent_ > 0) {
      ::kill(agent_, SIGINT);
      WaitExit(agent_);
    }
  }

  // Starts `vls-agent run` against `gateway` with a token file holding `token`.
  void StartAgent(const TestGateway& gateway, const std::string& token) {
    token_file_ = dir_.path() / "token.txt";
    std::ofstream(token_file_) << token << "\n";
    agent_ =
        SpawnWithOutput({VLS_AGENT_PATH, "run", "--data-dir", paths_.Base.string(), "--server-url",
                         gateway.Info("server_url"), "--server-ca", gateway.Info("ca_file"),
                         "--enrollment-token-file", token_file_.string()},
                        dir_.path() / "agent-out.txt", dir_.path() / "agent-err.txt");
    ASSERT_GT(agent_, 0);
  }

  // Interrupts the agent as Ctrl+C would and returns its exit code.
  int StopAgent() {
    if (agent_ <= 0 || ::kill(agent_, SIGINT) != 0) return -1;
    int code = WaitExit(agent_);
    agent_ = -1;
    return code;
  }

  std::string HealthStatus() {
    auto health = vls::config::LoadHealth(paths_);
    return health ? health->status : std::string();
  }

  std::string AgentErr() { return ReadAll(dir_.path() / "agent-err.txt"); }

  vls::platform::TempDirForTests dir_;
  vls::config::Paths paths_;
  fs::path token_file_;
  pid_t agent_ = -1;
};

TEST_F(GatewayEndToEndTest, EnrolsWithATokenConnectsBeatsAndStopsWithCloseCode1000) {
  TestGateway gateway(dir_.path(),
                      R"({"enroll": {"default": {"tokens": ["T-1"]}},
                          "connect": {"default": {"heartbeat_interval_seconds": 15}}})");
  ASSERT_TRUE(gateway.Started()) << ReadAll(dir_.path() / "gw-err.txt");
  StartAgent(gateway, "T-1");

  auto request = gateway.WaitOne("enroll_request");
  ASSERT_TRUE(request) << AgentErr();
  EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);
  auto answer = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(IntMember(*answer, "status"), 201);

  auto hello = gateway.WaitOne("hello");
  ASSERT_TRUE(hello) << AgentErr();
  EXPECT_TRUE(NoProblems(*hello)) << boost::json::serialize(*hello);
  EXPECT_EQ(boost::json::serialize(hello->at("agent_version")), "\"0.3.21\"");
  auto inventory = gateway.WaitOne("inventory");
  ASSERT_TRUE(inventory);
  EXPECT_EQ(boost::json::serialize(inventory->at("sha256_matches")), "true")
      << boost::json::serialize(*inventory);
  auto beat = gateway.WaitOne("heartbeat");
  ASSERT_TRUE(beat) << AgentErr();
  EXPECT_EQ(IntMember(*beat, "seq"), 1);
  EXPECT_TRUE(NoProblems(*beat)) << boost::json::serialize(*beat);

  // What the enrolment left on disk: the identity and its chain, and no token any more (the
  // agent's copy; the file given on the command line is the caller's).
  auto state = vls::config::LoadState(paths_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->agent_id.empty());
  EXPECT_EQ(state->status, "ACTIVE");
  EXPECT_NE(ReadAll(paths_.CertChain).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_FALSE(fs::exists(paths_.Token));
  EXPECT_FALSE(fs::exists(paths_.EnrollResult));
  EXPECT_TRUE(Eventually([&] { return HealthStatus() == "connected"; })) << HealthStatus();
  EXPECT_EQ(vls::config::LoadHealth(paths_)->agent_id, state->agent_id);

  EXPECT_EQ(StopAgent(), 0) << AgentErr();
  auto closed = gateway.WaitOne("ws_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(IntMember(*closed, "code"), 1000) << boost::json::serialize(*closed);
  EXPECT_EQ(HealthStatus(), "stopped");
}

TEST_F(GatewayEndToEndTest, RefusedTokenIsDeletedAndTheRefusalIsLeftForTheWizard) {
  TestGateway gateway(dir_.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}}})");
  ASSERT_TRUE(gateway.Started()) << ReadAll(dir_.path() / "gw-err.txt");
  StartAgent(gateway, "jeton-périmé");

  auto answer = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(answer) << AgentErr();
  EXPECT_EQ(IntMember(*answer, "status"), 403);
  EXPECT_TRUE(Eventually([&] { return fs::exists(paths_.EnrollResult); })) << AgentErr();
  auto result = vls::config::LoadEnrollResult(paths_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "refused");
  EXPECT_NE(result->detail.find("403"), std::string::npos) << result->detail;
  EXPECT_FALSE(fs::exists(paths_.Token));
  EXPECT_FALSE(fs::exists(paths_.State));
  EXPECT_FALSE(fs::exists(paths_.CertChain));

  StopAgent();
  EXPECT_EQ(HealthStatus(), "stopped");
}

TEST_F(GatewayEndToEndTest, CloseCode4403AfterTheHelloAckRevokesTheAgentForGood) {
  TestGateway gateway(dir_.path(),
                      R"({"connect": {"queue": [
                            {"after_hello": [{"do": "close", "code": 4403,
                                              "reason": "agent révoqué"}]}]}})");
  ASSERT_TRUE(gateway.Started()) << ReadAll(dir_.path() / "gw-err.txt");
  StartAgent(gateway, "T-1");

  ASSERT_TRUE(gateway.WaitOne("hello_ack")) << AgentErr();
  auto closed = gateway.WaitOne("ws_closed");
  ASSERT_TRUE(closed) << AgentErr();
  EXPECT_EQ(IntMember(*closed, "sent_code"), 4403) << boost::json::serialize(*closed);

  // The revocation outlives the process: the stored identity says so.
  EXPECT_TRUE(Eventually([&] {
    auto state = vls::config::LoadState(paths_);
    return state && state->status == "REVOKED";
  })) << AgentErr();
  EXPECT_TRUE(Eventually([&] { return HealthStatus() == "revoked"; })) << HealthStatus();

  StopAgent();
  EXPECT_EQ(HealthStatus(), "stopped");
  EXPECT_EQ(vls::config::LoadState(paths_)->status, "REVOKED");
  // A revoked agent never dials again.
  EXPECT_EQ(gateway.Wait("ws_open", 2, 0, 1).size(), 0u);
}

}  // namespace
