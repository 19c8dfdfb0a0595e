// Where the tests' aiortc viewer (viewer_for_tests.hpp) runs, and how the path between it and the
// device goes quiet. Header-only.
//
// - "Loopback", on both builds: the viewer's only candidate is 127.0.0.1 and only the device's
//   loopback candidates are handed to it, so nothing is sent to any other address; the device
//   gathers loopback candidates for it. Quiet: the viewer drops every datagram of its ICE
//   transport, both ways.
// - "Namespace", on Linux as root: the test's process in a network namespace of its own, the
//   viewer in a second one across a veth pair (netns_pair_for_tests.hpp), every candidate a
//   real address and loopback left out as the service leaves it out. Quiet: UDP cut by tc.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/session/transport/webrtc/stack/viewer_for_tests.hpp"
#ifdef __linux__
#include "agent/internal/session/transport/webrtc/stack/netns_pair_for_tests.hpp"
#endif

namespace vls::session::webrtc {

// The address the viewer's STUN responder maps every client to: the device's server-reflexive
// candidate. Never handed to the viewer on loopback, never reached.
inline constexpr const char* kMappedAddress = "10.77.0.100";

class ViewerEnd {
 public:
  virtual ~ViewerEnd() = default;
  // Why this end cannot be had here, or empty.
  virtual std::string SkipReason() const = 0;
  // The viewer with `args` and a STUN responder that maps to kMappedAddress.
  virtual std::unique_ptr<ViewerPeer> StartViewer(std::vector<std::string> args) const = 0;
  // Whether the device must gather loopback candidates to reach the viewer.
  virtual bool IncludeLoopback() const = 0;
  // The address of the device's host candidate that the viewer reaches.
  virtual std::string DeviceAddress() const = 0;
  // Whether the device's candidate (its text) is handed to the viewer.
  virtual bool Reaches(std::string_view candidate) const = 0;
  // Makes the path quiet (nothing goes either way) or lets it speak again.
  virtual void Quiet(ViewerPeer& viewer, bool quiet) const = 0;
};

class LoopbackEnd final : public ViewerEnd {
 public:
  std::string SkipReason() const override { return {}; }
  std::unique_ptr<ViewerPeer> StartViewer(std::vector<std::string> args) const override {
    args.insert(args.end(), {"--loopback", "--stun-port", "0", "--stun-mapped", kMappedAddress});
    return std::make_unique<ViewerPeer>("127.0.0.1", args);
  }
  bool IncludeLoopback() const override { return true; }
  std::string DeviceAddress() const override { return "127.0.0.1"; }
  bool Reaches(std::string_view candidate) const override {
    return candidate.empty() || candidate.find(" 127.0.0.1 ") != std::string_view::npos;
  }
  void Quiet(ViewerPeer& viewer, bool quiet) const override {
    viewer.Send(boost::json::object{{"quiet", quiet}});
  }
};

#ifdef __linux__
class NamespaceEnd final : public ViewerEnd {
 public:
  std::string SkipReason() const override { return ns_.skip_reason(); }
  std::unique_ptr<ViewerPeer> StartViewer(std::vector<std::string> args) const override {
    args.insert(args.end(), {"--stun-port", "3478", "--stun-mapped", kMappedAddress});
    return std::make_unique<ViewerPeer>(
        "10.77.0.2", args, std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", ns_.name()});
  }
  bool IncludeLoopback() const override { return false; }
  std::string DeviceAddress() const override { return "10.77.0.1"; }
  bool Reaches(std::string_view) const override { return true; }
  void Quiet(ViewerPeer&, bool quiet) const override { ns_.CutUdp(quiet); }

 private:
  NetnsPair ns_;
};
#endif

// The ends of this build, by name, for the tests' parameters.
inline std::vector<std::string> ViewerEndNames() {
#ifdef __linux__
  return {"Loopback", "Namespace"};
#else
  return {"Loopback"};
#endif
}

inline std::unique_ptr<ViewerEnd> NewViewerEnd([[maybe_unused]] const std::string& name) {
#ifdef __linux__
  if (name == "Namespace") return std::make_unique<NamespaceEnd>();
#endif
  return std::make_unique<LoopbackEnd>();
}

}  // namespace vls::session::webrtc
