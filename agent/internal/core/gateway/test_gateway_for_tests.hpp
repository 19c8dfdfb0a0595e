// The test gateway (tests/peers/gateway) as a child process of an end-to-end test, driven and
// watched through its control endpoint, for the end-to-end tests of the core and of the
// executable; they link vls_test_gateway_control, which holds the control requests
// (test_gateway/control_request_for_tests.hpp).
//
// The gateway is started with Debian's /usr/bin/python3 and the generated protocol code on
// PYTHONPATH (VLS_PYTHON_DIR); its event lines go to `dir`/gw-events.jsonl and its errors to
// `dir`/gw-err.txt, which a failing test prints. It listens on free loopback ports, so tests run
// in parallel. It is a program of the machine the tests run on, stopped and reaped when the
// object is destroyed (host_program_for_tests.hpp); the paths it writes in its state are that
// machine's (HostPath below turns them into paths of this build).
//
// Waits are long-polls of /wait with a generous limit: a safety net so that a broken agent fails
// the test instead of hanging it; no test measures a duration with them. Methods may be called
// from any thread (each request opens its own connection).
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#endif

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/core/gateway/test_gateway/control_request_for_tests.hpp"
#include "agent/internal/platform/host_program_for_tests.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace vls::core::testing {

inline std::filesystem::path SourceDirForE2E() {
  return platform::SourceDirForTests(VLS_SOURCE_DIR_DEFAULT);
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifndef _WIN32
// Starts `args` (args[0] is the program's path) with standard input from /dev/null and standard
// output and error into the files `out` and `err`; -1 when it could not be started. The program
// ends with the calling thread (tied_child_for_tests.hpp).
inline pid_t SpawnWithOutput(const std::vector<std::string>& args, const std::filesystem::path& out,
                             const std::filesystem::path& err) {
  std::vector<std::string> argv = platform::TiedToCallerForTests(args);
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
#endif

// A member of a gateway record, or a neutral value when it is absent or of another kind.
inline std::int64_t IntMember(const boost::json::object& record, const char* key) {
  const boost::json::value* v = record.if_contains(key);
  return v && v->is_int64() ? v->as_int64() : -1;
}
inline std::string StrMember(const boost::json::object& record, const char* key) {
  const boost::json::value* v = record.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
inline bool BoolMember(const boost::json::object& record, const char* key) {
  const boost::json::value* v = record.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}
// The value at a path of object members ("detail", "request", "setup_code"), or null.
inline boost::json::value Member(const boost::json::value& v,
                                 std::initializer_list<const char*> path) {
  const boost::json::value* at = &v;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    at = at->as_object().if_contains(key);
    if (!at) return nullptr;
  }
  return *at;
}

// The certificate chain of a renewal answer (a `renew_answer` record), "" when it has none.
inline std::string RenewedChain(const boost::json::object& record) {
  boost::json::value body = Member(record, {"detail", "body"});
  if (!body.is_string()) return {};
  boost::system::error_code ec;
  boost::json::value answer = boost::json::parse(body.as_string(), ec);
  if (ec) return {};
  boost::json::value chain = Member(answer, {"certificate_chain_pem"});
  return chain.is_string() ? std::string(chain.as_string()) : std::string();
}

// True when the gateway found nothing wrong in what the agent sent.
inline bool NoProblems(const boost::json::object& record) {
  const boost::json::value* p = record.if_contains("problems");
  return !p || (p->is_array() && p->as_array().empty());
}

class TestGateway {
 public:
  // Starts the gateway with `scenario` (the behaviour JSON of its README) and `options` (more
  // of its command-line options), and waits until it listens (at most 30 s of real time).
  TestGateway(const std::filesystem::path& dir, const std::string& scenario,
              const std::vector<std::string>& options = {})
      : dir_(dir) {
    namespace fs = std::filesystem;
    std::ofstream(dir / "scenario.json") << scenario;
    fs::path state = dir / "gw.json";
    std::vector<std::string> args{
        "/usr/bin/python3",
        platform::HostPathForTests(SourceDirForE2E() / "tests/peers/gateway/gateway.py"),
        "--state-file",
        platform::HostPathForTests(state),
        "--ca-out",
        platform::HostPathForTests(dir / "gw-ca.pem"),
        "--scenario",
        platform::HostPathForTests(dir / "scenario.json")};
    args.insert(args.end(), options.begin(), options.end());
    program_ = std::make_unique<platform::HostProgramForTests>(
        std::move(args), std::vector<std::string>{std::string("PYTHONPATH=") + VLS_PYTHON_DIR},
        dir / "gw-events.jsonl", dir / "gw-err.txt");
    // The state file is written atomically once the gateway listens.
    for (int i = 0; i < 600 && program_->Started() && !fs::exists(state); ++i) {
      if (program_->Exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(ReadText(state), ec);
    if (!ec && v.is_object()) info_ = v.as_object();
  }
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  bool Started() const { return !Info("server_url").empty() && ControlPort() > 0; }
  // What the gateway wrote on its standard error (its start-up failures).
  std::string Errors() const { return ReadText(dir_ / "gw-err.txt"); }

  // A start-up member: "server_url", "gateway_url", "ca_file", ...
  std::string Info(const char* key) const { return StrMember(info_, key); }
  // A start-up member that names a file ("ca_file", ...), as a path of this build.
  std::filesystem::path InfoPath(const char* key) const {
    return platform::PathOfHostPathForTests(Info(key));
  }

  // The first `count` records of `event` after the record numbered `since`, long-polled for at
  // most `limit_seconds`; fewer (none) when they did not come in time.
  std::vector<boost::json::object> Wait(const std::string& event, int count = 1, int since = 0,
                                        int limit_seconds = 60) const {
    std::optional<boost::json::value> answer =
        Request(ControlMethod::kGet,
                "/wait?event=" + event + "&count=" + std::to_string(count) +
                    "&since=" + std::to_string(since) + "&timeout=" + std::to_string(limit_seconds),
                "");
    if (!answer) return Records(event, since);
    return RecordsOf(*answer);
  }

  std::optional<boost::json::object> WaitOne(const std::string& event,
                                             int limit_seconds = 60) const {
    std::vector<boost::json::object> records = Wait(event, 1, 0, limit_seconds);
    if (records.empty()) return std::nullopt;
    return records.front();
  }

  // Every record of `event` so far (after `since`), oldest first, whole details included.
  std::vector<boost::json::object> Records(const std::string& event, int since = 0) const {
    std::optional<boost::json::value> answer = Request(
        ControlMethod::kGet, "/records?event=" + event + "&since=" + std::to_string(since), "");
    return answer ? RecordsOf(*answer) : std::vector<boost::json::object>();
  }

  // A control request with a JSON body ("/queue/connect", "/links/all/actions", "/behaviour");
  // the JSON answer of a 200, nullopt otherwise.
  std::optional<boost::json::value> Post(const std::string& target, const std::string& body) const {
    return Request(ControlMethod::kPost, target, body);
  }
  std::optional<boost::json::value> Get(const std::string& target) const {
    return Request(ControlMethod::kGet, target, "");
  }

 private:
  int ControlPort() const {
    const boost::json::value* v = info_.if_contains("control_port");
    return v && v->is_int64() ? static_cast<int>(v->as_int64()) : 0;
  }

  static std::vector<boost::json::object> RecordsOf(const boost::json::value& answer) {
    std::vector<boost::json::object> records;
    boost::json::value list = Member(answer, {"records"});
    if (!list.is_array()) return records;
    for (const boost::json::value& r : list.as_array()) {
      if (r.is_object()) records.push_back(r.as_object());
    }
    return records;
  }

  std::optional<boost::json::value> Request(ControlMethod method, const std::string& target,
                                            const std::string& body) const {
    if (ControlPort() <= 0) return std::nullopt;
    std::optional<std::string> answer = ControlRequest(ControlPort(), method, target, body);
    if (!answer) return std::nullopt;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(*answer, ec);
    if (ec) return std::nullopt;
    return v;
  }

  std::filesystem::path dir_;
  std::unique_ptr<platform::HostProgramForTests> program_;
  boost::json::object info_;
};

}  // namespace vls::core::testing
