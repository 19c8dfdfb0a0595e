// A remote-control session of the real `vls-agent run` on a shaped link (Linux, as root), for
// the end-to-end test and the benchmark that measure what a technician feels: a busy X screen
// (tests/peers/busy_screen.py), the test gateway and relay, and the test viewer sending a
// pointer move with a new probe every 200 ms, its input-to-picture latency journalled.
//
// The link: the process moves into a network namespace of its own, where the agent reaches the
// gateway (and through it the relay) only through the delay forwarder of tests/peers, and the
// agent's traffic to the forwarder goes through an HTB class at the link's rate with a pfifo of
// about 300 ms of full packets (loopback's packets made 1500 bytes for it; the kernel has no
// netem, so the delay is the forwarder's). Header-only.
#pragma once
#ifdef __linux__

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// First: session_e2e_for_tests.hpp uses its names.
#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/cmd/vls-agent/session_e2e_for_tests.hpp"
#include "agent/internal/session/transport/webrtc/stack/netns_pair_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::testing::sessions {

using session::webrtc::RunCommand;

// The bottleneck's buffer at `bits` a second: about 300 ms of 1500-byte packets.
inline std::int64_t LinkBufferPackets(std::int64_t bits) {
  return std::max<std::int64_t>(2, bits * 3 / 10 / 8 / 1500);
}

// Moves the calling thread, and what it starts from then on, into a network namespace of its
// own with loopback up, once in the process's life; why it cannot, or empty. The first X server
// is started before: one started in the namespace would not see the others' sockets and might
// take a display in use (later ones start in the namespace, where their clients are).
inline std::string EnterShapedNamespace() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "needs root (a network namespace of its own and tc)";
    if (::unshare(CLONE_NEWNET) != 0) return "no network namespace can be made here";
    if (RunCommand("ip link set lo up mtu 1500 gso_max_size 1500 gso_max_segs 1") != 0) {
      return "loopback refuses 1500-byte packets";
    }
    return {};
  }();
  return why;
}

// The forwarder in front of loopback port `to`, holding each chunk `delay_ms` each way, and
// the traffic to it shaped at `bits` a second; in the namespace EnterShapedNamespace made.
class ShapedLink {
 public:
  ShapedLink(int to, int delay_ms, std::int64_t bits)
      : forwarder_("delay_forwarder.py",
                   {"--to", std::to_string(to), "--delay-ms", std::to_string(delay_ms)},
                   {"FORWARD"}),
        port_(forwarder_.Port("FORWARD")) {
    const std::string rate = std::to_string(bits);
    shaped_ = port_ > 0 && RunCommand("tc qdisc add dev lo root handle 1: htb default 10") == 0 &&
              RunCommand(
                  "tc class add dev lo parent 1: classid 1:10 htb rate 10gbit quantum "
                  "60000") == 0 &&
              RunCommand("tc class add dev lo parent 1: classid 1:20 htb rate " + rate + " ceil " +
                         rate) == 0 &&
              RunCommand("tc qdisc add dev lo parent 1:20 handle 20: pfifo limit " +
                         std::to_string(LinkBufferPackets(bits))) == 0 &&
              RunCommand("tc filter add dev lo parent 1: protocol ip u32 match ip dport " +
                         std::to_string(port_) + " 0xffff flowid 1:20") == 0;
  }
  ~ShapedLink() { RunCommand("tc qdisc del dev lo root"); }
  ShapedLink(const ShapedLink&) = delete;
  ShapedLink& operator=(const ShapedLink&) = delete;

  bool Shaped() const { return shaped_; }
  int Port() const { return port_; }
  // The capacity changed on the running link, its buffer with it.
  bool SetRate(std::int64_t bits) const {
    const std::string rate = std::to_string(bits);
    return RunCommand("tc class change dev lo parent 1: classid 1:20 htb rate " + rate + " ceil " +
                      rate) == 0 &&
           RunCommand("tc qdisc change dev lo parent 1:20 handle 20: pfifo limit " +
                      std::to_string(LinkBufferPackets(bits))) == 0;
  }

 private:
  netpath::PeerProcess forwarder_;
  int port_ = 0;
  bool shaped_ = false;
};

// The monotonic clock's seconds, as the viewer's "at" gives them.
inline double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One probe the viewer sent: when, and its latency in ms once its mark came back.
struct ProbeResult {
  double sent = 0;
  std::optional<double> ms;
};

// The session "s-1" on a link of `bits` a second and `delay_ms` one way, tiles or `video`,
// running once the viewer has its first probe back (Problem() empty).
class ShapedSession {
 public:
  ShapedSession(bool video, std::int64_t bits, int delay_ms) {
    x_ = std::make_unique<platform::XvfbForTests>(
        platform::XvfbOptions{.width = kScreenW, .height = kScreenH, .dpi = 96});
    if (!x_->Started()) {
      problem_ = "no X server: " + x_->Errors();
      return;
    }
    skip_ = EnterShapedNamespace();
    if (!skip_.empty()) return;
    env_.emplace_back(std::make_unique<base::ScopedEnv>("DISPLAY", x_->Display()));
    env_.emplace_back(std::make_unique<base::ScopedEnv>("VLS_PLATFORM_ROOT", Root().string()));
    env_.emplace_back(
        std::make_unique<base::ScopedEnv>("ProgramData", (dir_.path() / "ProgramData").string()));
    std::filesystem::create_directories(dir_.path() / "ProgramData");
    busy_ = std::make_unique<netpath::PeerProcess>("busy_screen.py", std::vector<std::string>{},
                                                   std::vector<std::string>{});
    if (!SetFloorValue(Root(), "AllowUnattended", 1)) {
      problem_ = "the local policy could not be written";
      return;
    }
    peers_ = std::make_unique<SessionPeers>(
        dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})");
    if (!peers_->Started()) {
      problem_ = "no gateway: " + peers_->Errors();
      return;
    }
    core::testing::TestGateway& gateway = peers_->Gateway();
    const std::string url = gateway.Info("server_url");  // https://127.0.0.1:<port>
    link_ = std::make_unique<ShapedLink>(std::stoi(url.substr(url.rfind(':') + 1)), delay_ms, bits);
    if (!link_->Shaped()) {
      skip_ = "this kernel cannot shape the link (tc htb, pfifo and a u32 filter on loopback)";
      return;
    }
    // The gateway URL handed out at enrolment goes through the link too.
    const std::string through = "127.0.0.1:" + std::to_string(link_->Port());
    (void)gateway.Post("/behaviour", R"({"enroll": {"default": {"gateway_url": "wss://)" + through +
                                         R"(/agent/v1/connect"}}})");
    platform::WriteFileForTests(dir_.path() / "token.txt", "T-1\n");
    agent_ = ChildProcessForTests(
        {AgentPath().string(), "run", "--data-dir", (dir_.path() / "data").string(), "--server-url",
         "https://" + through, "--server-ca", gateway.Info("ca_file"), "--enrollment-token-file",
         (dir_.path() / "token.txt").string()},
        dir_.path() / "agent-out.txt", AgentErrFile());
    if (!gateway.WaitOne("hello_ack")) {
      problem_ = "the agent did not connect: " + AgentErr();
      return;
    }
    // The viewer waits at the relay before the offer: frames the relay kept for a viewer still
    // starting would come back acknowledged late, as if the link were slow.
    std::vector<std::string> inputs;
    if (video) inputs.emplace_back(R"({"t":"quality","m":"auto","v":1})");
    viewer_ = peers_->StartViewer("s-1", inputs, {"--probe-every", "200"});
    if (!base::testing::Eventually(
            [&] { return !peers_->RelayEvents("upgrade", {}).empty(); },
            base::testing::kAcrossProcesses)) {
      problem_ = "the viewer did not reach the relay: " + viewer_->Summary();
      return;
    }
    if (!peers_->Offer("s-1", R"("consent_required": false)") ||
        core::testing::StrMember(peers_->Response(1), "decision") != "SESSION_DECISION_ACCEPTED") {
      problem_ = "the session was not accepted: " + AgentErr();
      return;
    }
    if (!viewer_->WaitFor("probed")) problem_ = "no probe came back: " + viewer_->Summary();
  }
  ~ShapedSession() {
    if (viewer_) viewer_->Leave();
    viewer_.reset();
    if (agent_.Started()) {
      if (!agent_.Interrupt()) agent_.Kill();
      agent_.Wait();
    }
  }
  ShapedSession(const ShapedSession&) = delete;
  ShapedSession& operator=(const ShapedSession&) = delete;

  // Why this machine cannot run it (a reason to skip), then what went wrong; both empty when
  // the session runs.
  const std::string& SkipReason() const { return skip_; }
  const std::string& Problem() const { return problem_; }

  bool SetRate(std::int64_t bits) const { return link_->SetRate(bits); }
  const Viewer& ViewerPeer() const { return *viewer_; }
  std::string AgentErr() const { return core::testing::ReadText(AgentErrFile()); }

  // Every probe sent so far, in order (the viewer numbers them 1, 2, 3... as it sends them).
  std::vector<ProbeResult> Probes() const {
    std::vector<ProbeResult> probes;
    const std::vector<boost::json::object> all = viewer_->All();
    for (const auto& e : all) {
      const std::string event = core::testing::StrMember(e, "event");
      if (event == "probe") {
        probes.push_back({e.at("at").to_number<double>(), std::nullopt});
      } else if (event == "probed") {
        const auto n = e.at("n").to_number<std::size_t>();
        if (n >= 1 && n <= probes.size()) probes[n - 1].ms = e.at("ms").to_number<double>();
      }
    }
    return probes;
  }
  // The frames received so far: when, and their size in bytes.
  std::vector<std::pair<double, std::int64_t>> Frames() const {
    std::vector<std::pair<double, std::int64_t>> frames;
    for (const auto& e : viewer_->Events("frame")) {
      frames.emplace_back(e.at("at").to_number<double>(), e.at("size").to_number<std::int64_t>());
    }
    return frames;
  }

 private:
  std::filesystem::path Root() const { return dir_.path() / "root"; }
  std::filesystem::path AgentErrFile() const { return dir_.path() / "agent-err.txt"; }

  platform::TempDirForTests dir_;
  std::unique_ptr<platform::XvfbForTests> x_;
  std::vector<std::unique_ptr<base::ScopedEnv>> env_;
  std::unique_ptr<netpath::PeerProcess> busy_;
  std::unique_ptr<SessionPeers> peers_;
  std::unique_ptr<ShapedLink> link_;
  ChildProcessForTests agent_;
  std::unique_ptr<Viewer> viewer_;
  std::string skip_, problem_;
};

}  // namespace vls::testing::sessions

#endif  // __linux__
