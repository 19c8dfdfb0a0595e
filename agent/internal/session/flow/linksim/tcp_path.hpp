// The relay's stream from the socket on: the send buffer that the relay's blocking writes fill,
// the congestion window that lets its bytes onto the link, a drop-tail bottleneck, the forward
// path with its loss and jitter, the viewer's in-order reassembly and the acknowledgements back.
// Tests and benchmarks only; virtual time, driven in steps by the link simulator.
//
// The window follows what the sender's kernel does in outline: slow start from ten segments,
// one segment more per round trip afterwards, a cut to 0.7 of the window once per round trip of
// losses (a segment counts as lost when one sent after it has arrived and a quarter of the
// shortest round trip has passed, or when nothing is acknowledged for a retransmission
// time-out, after which the window restarts at one segment), and growth only while the window
// is what limits the sender. The send buffer holds what is written and not yet acknowledged,
// and grows with the window to twice its largest size, from twenty segments up to 4 MiB.
// Packets are never reordered; jitter only stretches the forward delay.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "base/clock.hpp"

namespace vls::session::linksim {

using base::Duration;

// What the link is at one instant.
struct linkState {
  double bandwidth = 0;  // bytes per second at the bottleneck
  Duration forward{0};   // one-way delay to the viewer, beyond the bottleneck
  Duration back{0};      // one-way delay of whatever comes back
  double ackLoss = 0;    // share of the viewer's frame acknowledgements lost, 0 to 1
  // The bottleneck's buffer, as the time its bandwidth takes to drain it; packets that do not
  // fit are dropped.
  Duration buffer = std::chrono::milliseconds(300);
  double loss = 0;     // share of packets lost on the forward path, 0 to 1
  Duration jitter{0};  // extra forward delay, uniform from 0 to this, order kept
};

// One packet's wait at the bottleneck, noted when it starts to be sent.
struct queueWait {
  Duration at{0};
  Duration wait{0};
};

class tcpPath {
 public:
  explicit tcpPath(std::uint64_t seed);

  // What a blocking write can hand to the socket now.
  std::int64_t writable() const;
  // A write of `bytes`, at most `writable()`.
  void write(std::int64_t bytes);
  // Advances to `t` on `link`.
  void step(Duration t, const linkState& link);

  // Every byte of the stream before this offset has reached the viewer.
  std::int64_t delivered() const { return rcvNxt_; }
  // Written and not yet acknowledged.
  std::int64_t buffered() const { return written_ - sndUna_; }
  const std::vector<queueWait>& waits() const { return waits_; }

 private:
  struct segment {
    std::int64_t bytes = 0;
    Duration sentAt{0};
    bool inPipe = false;  // sent, and neither delivered nor counted as lost
    bool delivered = false;
  };
  // Every packet carries when it was sent, and its acknowledgement echoes it, as the
  // timestamp option does: round trips are measured on retransmissions too.
  struct packet {
    std::int64_t offset = 0;
    std::int64_t bytes = 0;
    Duration sentAt{0};
  };
  struct arrival {
    Duration at{0};
    packet p;
  };
  struct ackArrival {
    Duration at{0};
    std::int64_t cumulative = 0;
    packet p;  // the packet that made the viewer send it
  };

  void acknowledged(Duration t, const ackArrival& a);
  void detectLosses(Duration t);
  void lost(std::int64_t offset, segment& s);
  void congestion();
  void timeOut(Duration t);
  void transmit(Duration t, const linkState& link);
  void send(Duration t, const linkState& link, std::int64_t offset, segment& s);
  void serialise(Duration t, const linkState& link);
  void receive(Duration t, const linkState& link);
  Duration retransmitTimeout() const;

  std::mt19937_64 rng_;

  // Sender.
  std::int64_t written_ = 0;  // bytes the relay has written
  std::int64_t sndUna_ = 0;   // bytes acknowledged in order
  std::int64_t sndNxt_ = 0;   // bytes sent at least once
  std::int64_t capacity_;     // send buffer
  double cwnd_;
  double ssthresh_;
  std::int64_t pipe_ = 0;
  bool recovering_ = false;
  std::int64_t recoveryPoint_ = 0;
  Duration srtt_{0}, rttvar_{0}, minRtt_{0};
  Duration rackSentAt_{0};  // when the latest-sent delivered segment was sent
  Duration progressAt_{0};  // last time something new was acknowledged (or sending began)
  int backoff_ = 0;
  std::map<std::int64_t, segment> segments_;                 // by offset, not yet acknowledged
  std::deque<std::pair<Duration, std::int64_t>> sendOrder_;  // (sent at, offset), oldest first
  std::deque<std::int64_t> resend_;                          // offsets counted as lost

  // Bottleneck and forward path.
  std::deque<packet> queue_;
  std::int64_t queuedBytes_ = 0;
  bool headStarted_ = false;
  double credit_ = 0;
  std::deque<arrival> toViewer_;
  std::vector<queueWait> waits_;

  // Viewer.
  std::int64_t rcvNxt_ = 0;
  std::map<std::int64_t, std::int64_t> outOfOrder_;  // offset → end
  std::deque<ackArrival> toSender_;
};

}  // namespace vls::session::linksim
