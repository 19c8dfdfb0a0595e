// The real enrolment and connection against the test gateway (tests/peers/gateway), over
// loopback TLS 1.3: enrolment with a token, the hello, the forced inventory, a heartbeat at the
// acknowledged interval, and a clean stop. Real time: the gateway asks for 15 s heartbeats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/graph.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

extern char** environ;

namespace vls::core {
namespace {

using namespace std::chrono_literals;

// The environment variable wins over the compiled-in directory; set but empty, it counts as unset.
std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("VLS_SOURCE_DIR"); dir && *dir) return dir;
  return VLS_SOURCE_DIR_DEFAULT;
}

// The gateway as a child process, its event lines in a file.
class TestGateway {
 public:
  TestGateway(const std::filesystem::path& dir, const std::string& scenario) : dir_(dir) {
    std::ofstream(dir / "scenario.json") << scenario;
    std::string script = (SourceDir() / "tests/peers/gateway/gateway.py").string();
    std::string state = (dir / "gw.json").string();
    std::string scenario_file = (dir / "scenario.json").string();
    std::vector<std::string> args = {"/usr/bin/python3", script,       "--state-file", state,
                                     "--scenario",       scenario_file};
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    // The null entry ends the list, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("PYTHONPATH", VLS_PYTHON_DIR, 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string events = (dir / "events.jsonl").string();
    // Descriptor 1 becomes the event file that WaitEvent reads. Standard error is not redirected,
    // so the gateway's errors appear in the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, events.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn returns its error number instead of setting errno. With pid_ at -1 the wait
    // below is skipped and the destructor signals nothing.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // 600 passes of 50 ms give the gateway about 30 s. A state file that does not parse yet is
    // tried again on the next pass; when time runs out info_ stays empty, which the test sees as
    // an empty "server_url".
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      if (std::filesystem::exists(state)) {
        std::ifstream in(state);
        std::stringstream text;
        text << in.rdbuf();
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(text.str(), ec);
        if (!ec && v.is_object()) {
          info_ = v.as_object();
          return;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  // Reaping the child after SIGTERM leaves no zombie, and the gateway has ended before the test's
  // temporary directory, declared earlier, is destroyed.
  ~TestGateway() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Info(const char* key) const {
    const boost::json::value* v = info_.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }
  // The first event named `name` for which `match` holds, waited for at most `limit`.
  std::optional<boost::json::object> WaitEvent(
      const std::string& name, std::chrono::seconds limit = 60s,
      const std::function<bool(const boost::json::object&)>& match = {}) {
    auto until = std::chrono::steady_clock::now() + limit;
    // Each pass reads the file again from its start, so an event written before the call is found
    // too. Nothing is consumed: a second call with the same name and no `match` returns the same
    // first record.
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(dir_ / "events.jsonl");
      std::string line;
      while (std::getline(in, line)) {
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(line, ec);
        // A line caught half written does not parse; it is skipped here and read whole on a later
        // pass.
        if (ec || !v.is_object()) continue;
        const auto& o = v.as_object();
        const boost::json::value* event = o.if_contains("event");
        if (event && event->is_string() && event->as_string() == name && (!match || match(o))) {
          return o;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  boost::json::object info_;
};

// A record without "problems" passes; one whose "problems" is not an array fails, like a list with
// entries.
bool NoProblems(const boost::json::object& o) {
  const boost::json::value* p = o.if_contains("problems");
  return !p || (p->is_array() && p->as_array().empty());
}

TEST(GatewayEndToEndTest, EnrolsWithATokenThenHelloInventoryHeartbeatAndCleanStop) {
  platform::TempDirForTests dir;
  // The scenario accepts the token "T-1", the one written to the token file below. Its 15 s
  // heartbeat interval fits well within the 60 s the test waits for the first beat.
  TestGateway gateway(dir.path(),
                      R"({"enroll": {"default": {"tokens": ["T-1"]}},
                          "connect": {"default": {"heartbeat_interval_seconds": 15}}})");
  ASSERT_FALSE(gateway.Info("server_url").empty()) << "the test gateway did not start";

  config::Paths paths = config::NewPaths(dir.path() / "data");
  base::Result<std::string> ca = config::ReadFile(gateway.Info("ca_file"));
  ASSERT_TRUE(ca);
  // SaveConfig and WriteFileAtomic return an error that tests true on failure, hence ASSERT_FALSE.
  // Server address, CA and token must be on disk before the agent runs.
  ASSERT_FALSE(config::SaveConfig(paths, {gateway.Info("server_url"), *ca}));
  ASSERT_FALSE(config::WriteFileAtomic(paths.Token, "T-1\n"));

  platform::System system = platform::NewLinuxSystem(dir.path() / "platform");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Starts as an error, so the final check passes only if Run really returned and replaced it with
  // success.
  base::Error result = base::New("not returned");
  {
    std::shared_ptr<Agent> agent = NewAgentGraph(paths, false, logging::Logger(), system);
    // Run blocks until its context is cancelled, so it gets a thread of its own; `result` is
    // declared outside the block because it is read after the agent is gone.
    std::thread run([&, ctx = ctx] { result = agent->Run(ctx); });

    auto enrolled = gateway.WaitEvent("enroll_answer");
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(enrolled->at("status").as_int64(), 201);
    auto request = gateway.WaitEvent("enroll_request");
    ASSERT_TRUE(request);
    EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);

    auto hello = gateway.WaitEvent("hello");
    ASSERT_TRUE(hello);
    EXPECT_TRUE(NoProblems(*hello)) << boost::json::serialize(*hello);
    EXPECT_EQ(hello->at("agent_version").as_string(), "0.3.21");
    EXPECT_TRUE(gateway.WaitEvent("inventory"));
    auto beat = gateway.WaitEvent("heartbeat", 60s);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->at("seq").as_int64(), 1);
    EXPECT_TRUE(NoProblems(*beat)) << boost::json::serialize(*beat);

    base::Result<config::State> state = config::LoadState(paths);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->agent_id.empty());
    // The token file is gone once enrolment has succeeded, while the agent's identity is now in
    // the saved state.
    EXPECT_FALSE(std::filesystem::exists(paths.Token));

    cancel();
    // The join makes the thread's write to `result` visible here and ends its use of the agent
    // before the block releases it.
    run.join();
  }
  EXPECT_FALSE(result) << result.message();
  auto closed = gateway.WaitEvent("ws_closed", 20s);
  ASSERT_TRUE(closed);
  // Comparing the serialized text works whether the parser stored the number as signed or
  // unsigned. 1000 is WebSocket's normal closure.
  EXPECT_EQ(boost::json::serialize(closed->at("code")), "1000");
}

}  // namespace
}  // namespace vls::core
