/*
 * Moves a simulated TCP stream forward in virtual time, with byte offsets naming its segments from
 * end to end. Each step takes in the acknowledgements that are due, decides what is lost, sends
 * what the window allows, drains the bottleneck and lets the viewer answer what has arrived. pipe_
 * is the sum of the bytes of the segments whose inPipe is set, so the flag and the counter must
 * change together. The caller has to advance by kStep on each call, since the bottleneck earns one
 * kStep of bandwidth per call, whatever `t` says.
 */
#include "agent/internal/session/flow/linksim/tcp_path.hpp"

#include <algorithm>
#include <cmath>

namespace vls::session::linksim {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSegment = 1448;  // payload of one packet
constexpr std::int64_t kHeaders = 52;    // IP and TCP headers with timestamps, on the wire
constexpr double kInitialWindow = 10 * kSegment;
constexpr std::int64_t kMaxSendBuffer = 4 << 20;
constexpr double kCut = 0.7;
constexpr Duration kMinRetransmit = 200ms;
constexpr Duration kStep = 1ms;

double seconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

}  // namespace

// The threshold starts beyond any real window, so slow start lasts until the first loss. The send
// buffer starts at 2 * 14480 = 28960 bytes.
tcpPath::tcpPath(std::uint64_t seed)
    : rng_(seed),
      capacity_(2 * static_cast<std::int64_t>(kInitialWindow)),
      cwnd_(kInitialWindow),
      ssthresh_(1e18) {}

std::int64_t tcpPath::writable() const { return std::max<std::int64_t>(0, capacity_ - buffered()); }

void tcpPath::write(std::int64_t bytes) { written_ += bytes; }

// The order matters: acknowledgements refresh the round trip and rackSentAt_ that loss detection
// reads, and both loss checks run before transmit so that it can resend in the same step.
void tcpPath::step(Duration t, const linkState& link) {
  while (!toSender_.empty() && toSender_.front().at <= t) {
    const ackArrival a = toSender_.front();
    toSender_.pop_front();
    acknowledged(t, a);
  }
  detectLosses(t);
  timeOut(t);
  transmit(t, link);
  serialise(t, link);
  receive(t, link);
}

void tcpPath::acknowledged(Duration t, const ackArrival& a) {
  // Taken before this acknowledgement frees anything, or a full window would look partly unused
  // below.
  const std::int64_t pipeBefore = pipe_;
  std::int64_t newly = 0;
  const Duration rtt = t - a.p.sentAt;
  if (srtt_ == Duration{0}) {
    srtt_ = rtt;
    rttvar_ = rtt / 2;
  } else {
    // The deviation is measured against the old average, so it comes first. With srtt_ 100 ms,
    // rttvar_ 50 ms and a sample of 140 ms, rttvar_ becomes 47.5 ms and srtt_ 105 ms.
    const Duration err = rtt > srtt_ ? rtt - srtt_ : srtt_ - rtt;
    rttvar_ = (3 * rttvar_ + err) / 4;
    srtt_ = (7 * srtt_ + rtt) / 8;
  }
  minRtt_ = minRtt_ == Duration{0} ? rtt : std::min(minRtt_, rtt);
  rackSentAt_ = std::max(rackSentAt_, a.p.sentAt);
  // The packet itself is credited even when a gap before it holds the cumulative offset back. Its
  // entry stays, marked delivered, so that it is neither resent nor counted twice.
  if (auto it = segments_.find(a.p.offset); it != segments_.end() && !it->second.delivered) {
    segment& s = it->second;
    s.delivered = true;
    newly += s.bytes;
    if (s.inPipe) {
      s.inPipe = false;
      pipe_ -= s.bytes;
    }
  }
  if (a.cumulative > sndUna_) {
    for (auto it = segments_.begin(); it != segments_.end() && it->first < a.cumulative;) {
      if (it->second.inPipe) pipe_ -= it->second.bytes;
      if (!it->second.delivered) newly += it->second.bytes;
      it = segments_.erase(it);
    }
    sndUna_ = a.cumulative;
    progressAt_ = t;
    backoff_ = 0;
  }
  if (recovering_ && sndUna_ >= recoveryPoint_) recovering_ = false;
  if (recovering_ || newly == 0) return;
  // The window grows only while it is what holds the sender back.
  const bool slowStart = cwnd_ < ssthresh_;
  const double used = static_cast<double>(pipeBefore);
  // Slow start asks for half the window in use, later growth for all but three segments (4344
  // bytes).
  if (slowStart ? used >= 0.5 * cwnd_ : used + 3 * kSegment >= cwnd_) {
    // Past slow start, a full segment acknowledged at a window of 14480 adds 1448 * 1448 / 14480 =
    // 144.8 bytes, so ten of them add about one segment.
    cwnd_ += slowStart ? static_cast<double>(newly)
                       : static_cast<double>(kSegment) * static_cast<double>(newly) / cwnd_;
    // The current capacity is the lower bound, so the buffer never shrinks when the window is cut.
    capacity_ =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(2 * cwnd_), capacity_, kMaxSendBuffer);
  }
}

void tcpPath::detectLosses(Duration t) {
  const Duration reorder = minRtt_ / 4;
  while (!sendOrder_.empty()) {
    const auto [sentAt, offset] = sendOrder_.front();
    auto it = segments_.find(offset);
    if (it == segments_.end() || it->second.sentAt != sentAt || it->second.delivered) {
      sendOrder_.pop_front();  // acknowledged, or sent again since
      continue;
    }
    // Sent before a segment that arrived, and given the reordering allowance: lost.
    if (sentAt >= rackSentAt_ || t < sentAt + srtt_ + reorder) return;
    sendOrder_.pop_front();
    lost(offset, it->second);
    congestion();
  }
}

void tcpPath::lost(std::int64_t offset, segment& s) {
  if (s.inPipe) {
    s.inPipe = false;
    pipe_ -= s.bytes;
  }
  resend_.push_back(offset);
}

void tcpPath::congestion() {
  // Further losses before sndUna_ reaches recoveryPoint_ belong to the same episode and do not cut
  // the window again.
  if (recovering_) return;
  recovering_ = true;
  recoveryPoint_ = sndNxt_;
  ssthresh_ = std::max(cwnd_ * kCut, 2.0 * kSegment);
  cwnd_ = ssthresh_;
}

Duration tcpPath::retransmitTimeout() const {
  const Duration rto = srtt_ == Duration{0} ? Duration{1s} : srtt_ + 4 * rttvar_;
  // With srtt_ 100 ms and rttvar_ 10 ms, 140 ms is raised to 200 ms; a backoff_ of 2 makes it 800
  // ms. Doubling stops at 64 times.
  return std::max(rto, kMinRetransmit) * (1 << std::min(backoff_, 6));
}

void tcpPath::timeOut(Duration t) {
  if (segments_.empty() || t - progressAt_ < retransmitTimeout()) return;
  // Nothing acknowledged for a time-out: everything outstanding is sent again, from one segment.
  resend_.clear();
  // Old entries still match their segments' send times, so detectLosses would queue them a second
  // time.
  sendOrder_.clear();
  for (auto& [offset, s] : segments_) {
    if (s.delivered) continue;
    lost(offset, s);
  }
  // Computed before the window collapses, so that slow start can climb back to 0.7 of the old
  // window.
  ssthresh_ = std::max(cwnd_ * kCut, 2.0 * kSegment);
  cwnd_ = kSegment;
  recovering_ = false;
  progressAt_ = t;
  ++backoff_;
}

void tcpPath::transmit(Duration t, const linkState& link) {
  while (static_cast<double>(pipe_) < cwnd_) {
    while (!resend_.empty()) {
      auto it = segments_.find(resend_.front());
      // An offset may have been delivered since it was queued; such entries are discarded here.
      if (it != segments_.end() && !it->second.delivered && !it->second.inPipe) break;
      resend_.pop_front();
    }
    if (!resend_.empty()) {
      const std::int64_t offset = resend_.front();
      resend_.pop_front();
      send(t, link, offset, segments_[offset]);
      continue;
    }
    if (sndNxt_ >= written_) return;
    // Restarts the timer after an idle spell, which would otherwise count towards the time-out.
    if (segments_.empty()) progressAt_ = t;
    const std::int64_t offset = sndNxt_;
    segment& s = segments_[offset];
    s.bytes = std::min(kSegment, written_ - sndNxt_);
    sndNxt_ += s.bytes;
    send(t, link, offset, s);
  }
}

void tcpPath::send(Duration t, const linkState& link, std::int64_t offset, segment& s) {
  s.sentAt = t;
  s.inPipe = true;
  // Counted as in flight even if dropped below: the sender learns of a drop only through loss
  // detection or the time-out.
  pipe_ += s.bytes;
  sendOrder_.emplace_back(t, offset);
  const double room = link.bandwidth * seconds(link.buffer);
  // An empty queue takes a packet of any size, so a very small buffer cannot block the stream. At
  // 1,000,000 bytes per second, 300 ms give room for 200 packets of 1500 bytes.
  if (static_cast<double>(queuedBytes_ + s.bytes + kHeaders) > room && !queue_.empty()) {
    return;  // the bottleneck's buffer is full: dropped
  }
  queue_.push_back({offset, s.bytes, t});
  queuedBytes_ += s.bytes + kHeaders;
}

void tcpPath::serialise(Duration t, const linkState& link) {
  if (queue_.empty()) {
    credit_ = 0;  // an idle link saves nothing up
    return;
  }
  credit_ += link.bandwidth * seconds(kStep);
  while (!queue_.empty()) {
    const packet& head = queue_.front();
    // A packet may need several steps to leave; the flag keeps its wait from being noted more than
    // once.
    if (!headStarted_) {
      headStarted_ = true;
      waits_.push_back({t, t - head.sentAt});
    }
    const double wire = static_cast<double>(head.bytes + kHeaders);
    // Unspent credit carries over while a packet waits, so links slower than one packet per step
    // still progress.
    if (credit_ < wire) return;
    credit_ -= wire;
    queuedBytes_ -= head.bytes + kHeaders;
    // Drawn after the credit is spent: a packet lost further on has still used the bottleneck.
    if (std::uniform_real_distribution<double>(0, 1)(rng_) >= link.loss) {
      Duration at = t + link.forward;
      if (link.jitter > Duration{0}) {
        at += Duration(std::uniform_int_distribution<std::int64_t>(0, link.jitter.count())(rng_));
      }
      if (!toViewer_.empty()) at = std::max(at, toViewer_.back().at);
      toViewer_.push_back({at, head});
    }
    queue_.pop_front();
    headStarted_ = false;
  }
}

void tcpPath::receive(Duration t, const linkState& link) {
  while (!toViewer_.empty() && toViewer_.front().at <= t) {
    const arrival a = toViewer_.front();
    toViewer_.pop_front();
    // Data already received moves nothing but is acknowledged all the same.
    if (a.p.offset + a.p.bytes > rcvNxt_) {
      outOfOrder_.emplace(a.p.offset, a.p.offset + a.p.bytes);
      // With rcvNxt_ at 1448 and 2896 to 4344 held, the arrival of 1448 to 2896 moves it to 4344.
      for (auto it = outOfOrder_.begin(); it != outOfOrder_.end() && it->first <= rcvNxt_;) {
        rcvNxt_ = std::max(rcvNxt_, it->second);
        it = outOfOrder_.erase(it);
      }
    }
    Duration at = t + link.back;
    // Keeps acknowledgements in order when link.back shrinks between steps.
    if (!toSender_.empty()) at = std::max(at, toSender_.back().at);
    toSender_.push_back({at, rcvNxt_, a.p});
  }
}

}  // namespace vls::session::linksim
