// The WebRTC stack under the direct link: one peer connection answering a viewer's offer, with
// the data channels the viewer opens. Only data channels are carried (no media).
//
// Threads. Every handler given to a peer connection or a channel runs on the stack's own event
// thread (one per process), one at a time and never while the stack holds a lock of its own, so
// a handler may call any operation of the stack. Every other operation may be called from any
// thread and never waits for the event thread: the sending operations only take short locks
// that no handler holds. `Close` is the one exception: it waits until the event thread has let
// go of the handlers, so that once it returns no handler can run any more and whatever they
// reach may be destroyed. `Close` may also be called from a handler; it then takes effect at
// once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session::webrtc {

// What the device needs of the viewer's connection; every value has the direct link's default.
struct Settings {
  // "stun:" URLs (no credentials). The first usable one is the STUN server; the rest are
  // ignored, as the ICE agent takes one.
  std::vector<std::string> stun_urls;
  // Whether loopback addresses become local candidates (tests only).
  bool include_loopback = false;
  // Liveness of the selected ICE pair, kept by the stack itself: a binding request every
  // `keepalive`, "disconnected" after `disconnected_after` without traffic from the viewer
  // (and "connected" again when it comes back), "failed" for good after `failed_after`.
  std::chrono::milliseconds keepalive{2000};
  std::chrono::milliseconds disconnected_after{4000};
  std::chrono::milliseconds failed_after{12000};
  // SCTP retransmission time-out bounds.
  std::chrono::milliseconds sctp_rto_max{1000};
  std::chrono::milliseconds sctp_rto_min{300};
};

// The peer connection's state, as the W3C API names them.
enum class ConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
std::string_view ConnectionStateName(ConnectionState state);

// One ICE candidate in its signalling form. A local candidate with an empty `candidate` (and
// empty `mid`, m-line 0) marks the end of gathering.
struct Candidate {
  std::string candidate;  // "candidate:..." as in an SDP attribute, without "a="
  std::string mid;
  int mline = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

enum class ChannelState { kConnecting, kOpen, kClosing, kClosed };

struct ChannelHandlers {
  // One whole message; `text` tells a text message from a binary one.
  std::function<void(std::span<const std::uint8_t> message, bool text)> on_message;
  std::function<void()> on_open;
  std::function<void()> on_close;
  // The buffered amount fell to the low threshold or below it from above.
  std::function<void()> on_buffered_amount_low;
  // Some of the buffered amount went out to the network (after on_buffered_amount_low when both
  // happen at once): a sender waiting for room below some other mark looks again.
  std::function<void()> on_progress;
};

// A data channel opened by the viewer.
class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual const std::string& Label() const = 0;
  virtual ChannelState ReadyState() const = 0;
  // Replaces the handlers. Set them inside the peer connection's `on_data_channel`: the channel's
  // open event follows it.
  virtual void SetHandlers(ChannelHandlers handlers) = 0;
  virtual void SetBufferedAmountLowThreshold(std::uint64_t bytes) = 0;
  // Bytes accepted by Send/SendText on this channel and not yet handed to the network.
  virtual std::uint64_t BufferedAmount() const = 0;
  // Queues one message, whole and in order; never waits. Fails when the channel is not open or
  // the message is larger than the viewer accepts.
  virtual base::Error Send(std::span<const std::uint8_t> message) = 0;
  virtual base::Error SendText(std::string_view message) = 0;
  // Closes the channel (both directions, by resetting its stream); `on_close` follows.
  virtual void Close() = 0;
};

struct PeerHandlers {
  // A local candidate, or the end of gathering (empty candidate).
  std::function<void(const Candidate&)> on_candidate;
  // A channel the viewer opened; its `on_open` follows once this returns.
  std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
  std::function<void(ConnectionState)> on_state;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // Applies the viewer's offer: ICE credentials, the candidates it carries, the DTLS
  // fingerprint and role, the SCTP port. Fails on an offer without a data-channel section.
  virtual base::Error SetRemoteDescription(std::string_view offer_sdp) = 0;
  virtual bool HasRemoteDescription() const = 0;
  // The SDP answer to the offer set before.
  virtual base::Result<std::string> CreateAnswer() = 0;
  // Takes the answer made by CreateAnswer as the local description and starts gathering and
  // connecting.
  virtual base::Error SetLocalDescription(std::string_view answer_sdp) = 0;
  // A candidate trickled by the viewer. Candidates of multicast DNS names (".local") are
  // dropped without an error.
  virtual base::Error AddRemoteCandidate(const Candidate& candidate) = 0;
  // Ends the connection; see the thread rules at the top. Repeated calls do nothing more.
  virtual void Close() = 0;
};

class Stack {
 public:
  virtual ~Stack() = default;
  virtual base::Result<std::unique_ptr<PeerConnection>> NewPeerConnection(
      const Settings& settings, PeerHandlers handlers) = 0;
};

// The stack of this build: ours over libnice, usrsctp and OpenSSL (stack/), on Linux and Windows.
std::unique_ptr<Stack> NewStack();

}  // namespace vls::session::webrtc
