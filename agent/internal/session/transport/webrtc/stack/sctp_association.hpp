// SCTP over DTLS with usrsctp (one instance per process, over AF_CONN), and the data channels
// the viewer opens on it (RFC 8831, 8832).
//
// Packets come in on the event thread (Input) and go out through the given output function on
// whichever thread made usrsctp send (a sender's, or the event thread for acknowledgements and
// retransmissions); that function must never take this association's lock. Messages wait in a
// queue per channel while usrsctp's send buffer is full; the queue's size is the channel's
// buffered amount. Every event is handed to `deliver`, which runs it later on the event thread,
// when no lock of this association is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "agent/internal/session/transport/webrtc/dcep.hpp"
#include "agent/internal/session/transport/webrtc/stack.hpp"
#include "base/result.hpp"

struct socket;

namespace vls::session::webrtc {

class SctpChannel;

struct SctpOptions {
  std::uint16_t port = 5000;
  // The largest message the peer accepts; 0 for no limit.
  std::uint64_t peer_max_message = 65536;
  std::chrono::milliseconds rto_min{300};
  std::chrono::milliseconds rto_max{1000};
};

struct SctpEvents {
  // A channel the peer opened (its open event is delivered right after).
  std::function<void(std::shared_ptr<SctpChannel>)> on_channel;
  // The association ended (the peer shut it down or it was lost).
  std::function<void()> on_down;
};

class SctpAssociation : public std::enable_shared_from_this<SctpAssociation> {
 public:
  using Output = std::function<void(std::span<const std::uint8_t>)>;
  using Deliver = std::function<void(std::function<void()>)>;

  // Opens the association (from the event thread): both ends connect to `options.port`.
  static base::Result<std::shared_ptr<SctpAssociation>> Start(const SctpOptions& options,
                                                              Output output, Deliver deliver,
                                                              SctpEvents events);
  ~SctpAssociation();

  // One SCTP packet out of DTLS (event thread).
  void Input(std::span<const std::uint8_t> packet);
  // Ends the association at once (an abort) and closes every channel without events. Every
  // channel it made lets go of its handlers, so that a handler holding its own channel does not
  // keep both alive once the peer connection is closed.
  void Stop();

  // For SctpChannel.
  base::Error Send(SctpChannel& channel, std::uint32_t payload_id,
                   std::span<const std::uint8_t> data);
  void CloseChannel(SctpChannel& channel);

  // Reads what usrsctp holds and sends what the queues hold (event thread; also after timers).
  void Drain();

 private:
  SctpAssociation() = default;
  struct Queued {
    std::uint32_t payload_id;
    std::vector<std::uint8_t> data;
  };
  struct Stream {
    std::shared_ptr<SctpChannel> channel;
    std::deque<Queued> queue;
    std::vector<std::uint8_t> partial;  // a message still arriving
    bool reset_sent = false;
    bool close_when_flushed = false;
  };
  void OnMessageLocked(std::uint16_t sid, std::uint32_t payload_id, std::vector<std::uint8_t> data);
  void OnNotificationLocked(std::span<const std::uint8_t> data);
  void OnControlLocked(std::uint16_t sid, std::span<const std::uint8_t> data);
  void FlushLocked();
  // False when usrsctp's buffer is full (the message stays queued).
  bool SendNowLocked(Stream& stream, std::uint16_t sid, std::uint32_t payload_id,
                     std::span<const std::uint8_t> data, bool* failed);
  void ResetLocked(std::uint16_t sid);
  void CloseStreamLocked(std::uint16_t sid);

  std::mutex mu_;
  struct socket* socket_ = nullptr;
  std::uintptr_t token_ = 0;
  SctpOptions options_;
  Deliver deliver_;
  SctpEvents events_;
  std::map<std::uint16_t, Stream> streams_;
  std::vector<std::weak_ptr<SctpChannel>> made_;  // every channel opened, closed ones too
  bool down_ = false;
  // Made once: Drain runs for every packet in and every timer tick. A 256 KB buffer made and
  // zeroed at each call slowed the event thread, in a debug build under load, until the
  // viewer's acknowledgements and connectivity checks waited a second in the socket's queue.
  std::vector<std::uint8_t> receive_buffer_ = std::vector<std::uint8_t>(1 << 18);
};

class SctpChannel final : public DataChannel {
 public:
  SctpChannel(std::weak_ptr<SctpAssociation> association, std::uint16_t sid, OpenMessage open)
      : association_(std::move(association)), sid_(sid), open_(std::move(open)) {}

  const std::string& Label() const override { return open_.label; }
  ChannelState ReadyState() const override { return state_.load(); }
  void SetHandlers(ChannelHandlers handlers) override;
  void SetBufferedAmountLowThreshold(std::uint64_t bytes) override { threshold_ = bytes; }
  std::uint64_t BufferedAmount() const override { return buffered_.load(); }
  base::Error Send(std::span<const std::uint8_t> message) override;
  base::Error SendText(std::string_view message) override;
  void Close() override;

  // For the association (under its lock) and its deliveries (event thread).
  std::uint16_t sid() const { return sid_; }
  const OpenMessage& open() const { return open_; }
  void set_state(ChannelState state) { state_ = state; }
  std::uint64_t threshold() const { return threshold_.load(); }
  std::atomic<std::uint64_t>& buffered() { return buffered_; }
  ChannelHandlers handlers() const;

 private:
  std::weak_ptr<SctpAssociation> association_;
  std::uint16_t sid_;
  OpenMessage open_;
  std::atomic<ChannelState> state_{ChannelState::kOpen};
  std::atomic<std::uint64_t> threshold_{0};
  std::atomic<std::uint64_t> buffered_{0};
  mutable std::mutex handlers_mu_;
  ChannelHandlers handlers_;
};

}  // namespace vls::session::webrtc
