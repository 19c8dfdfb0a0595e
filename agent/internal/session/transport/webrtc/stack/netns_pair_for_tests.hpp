// For the tests of the direct path: a network namespace for the viewer joined to the test's own
// by a veth pair, each end with its own addresses, and UDP held back or cut on demand (the kernel
// has no netem: an HTB class that a u32 filter sends UDP to). Header-only.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vls::session::webrtc {

inline int RunCommand(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// The test's own process gets a network namespace of its own ("10.77.0.1", "fd77::1" on "va",
// loopback up); the viewer's namespace holds "vb" ("10.77.0.2", "fd77::2", its default route
// through "va").
class NetnsPair {
 public:
  NetnsPair() : name_("vlsrtc" + std::to_string(getpid())) {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
      why_ = "no network namespace can be made here (needs root)";
      return;
    }
    std::string n = name_;
    bool ok = RunCommand("ip link set lo up") == 0 && RunCommand("ip netns add " + n) == 0;
    ok = ok && RunCommand("ip link add va type veth peer name vb netns " + n) == 0 &&
         RunCommand("ip addr add 10.77.0.1/24 dev va") == 0 &&
         RunCommand("ip addr add fd77::1/64 dev va nodad") == 0 &&
         RunCommand("ip link set va up") == 0 && In("ip link set lo up") == 0 &&
         In("ip addr add 10.77.0.2/24 dev vb") == 0 &&
         In("ip addr add fd77::2/64 dev vb nodad") == 0 && In("ip link set vb up") == 0 &&
         // Chromium gathers no candidate on a host without a default route.
         In("ip route add default via 10.77.0.1 dev vb") == 0;
    if (!ok) why_ = "the veth pair could not be set up";
  }
  ~NetnsPair() {
    if (why_.empty()) RunCommand("ip netns del " + name_);
  }
  const std::string& skip_reason() const { return why_; }
  const std::string& name() const { return name_; }
  int In(const std::string& command) const {
    return RunCommand("ip netns exec " + name_ + " " + command);
  }
  // Cuts UDP both ways (each end's egress queued behind an 8 bit/s class), or lets it through.
  void CutUdp(bool cut) const {
    if (cut) {
      LimitUdp("8bit", 1);
    } else {
      FreeUdp();
    }
  }
  // Holds UDP both ways to `rate` (a tc rate: "8bit", "200kbit"), at most `queue` datagrams
  // waiting at each end; other traffic goes at full speed. False when the kernel has no HTB or
  // u32 classifier.
  bool LimitUdp(const std::string& rate, int queue) const {
    bool ok = true;
    for (const auto& [prefix, dev] : Ends()) {
      ok = RunCommand(prefix + "tc qdisc add dev " + dev + " root handle 1: htb default 10") == 0 &&
           RunCommand(prefix + "tc class add dev " + dev +
                      " parent 1: classid 1:10 htb rate 1gbit") == 0 &&
           RunCommand(prefix + "tc class add dev " + dev + " parent 1: classid 1:20 htb rate " +
                      rate + " ceil " + rate) == 0 &&
           RunCommand(prefix + "tc qdisc add dev " + dev + " parent 1:20 handle 20: pfifo limit " +
                      std::to_string(queue)) == 0 &&
           RunCommand(prefix + "tc filter add dev " + dev +
                      " parent 1: protocol ip u32 match ip protocol 17 0xff flowid 1:20") == 0 &&
           RunCommand(prefix + "tc filter add dev " + dev +
                      " parent 1: protocol ipv6 u32 match ip6 protocol 17 0xff flowid 1:20") == 0 &&
           ok;
    }
    return ok;
  }
  // Lets UDP through at full speed again.
  void FreeUdp() const {
    for (const auto& [prefix, dev] : Ends())
      RunCommand(prefix + "tc qdisc del dev " + dev + " root");
  }

 private:
  // Each end's veth, with the command prefix that reaches its namespace.
  std::vector<std::pair<std::string, std::string>> Ends() const {
    return {{"", "va"}, {"ip netns exec " + name_ + " ", "vb"}};
  }

  std::string name_;
  std::string why_;
};

}  // namespace vls::session::webrtc
