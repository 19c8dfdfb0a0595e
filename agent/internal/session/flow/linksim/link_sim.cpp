#include "agent/internal/session/flow/linksim/link_sim.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>

#include "agent/internal/session/flow/flow_peer_for_tests.hpp"
#include "agent/internal/session/flow/linksim/figures.hpp"
#include "agent/internal/session/flow/linksim/tcp_path.hpp"
#include "base/clock.hpp"
#include "shared/protocol/stream_mark.hpp"

namespace vls::session::linksim {
namespace {

using namespace std::chrono_literals;

constexpr Duration kStep = 1ms;
constexpr Duration kSampleEvery = 100ms;
// The session's own cadence while flow control is inactive.
constexpr int kInactiveFPS = 30;

// A frame captured and waiting in the frame queue.
struct queuedFrame {
  std::int64_t bytes = 0;
  int level = 0;
  Duration captured{0};
};

// A frame and its mark in the stream, from their capture until the viewer has them.
struct streamFrame {
  std::int64_t n = 0;
  std::int64_t end = 0;  // the stream offset after its mark
  Duration captured{0};
};

class simulation {
 public:
  explicit simulation(const scenario& s)
      : s_(s), f_(newFlow(clock_)), peer_(*f_), rng_(s.seed), path_(s.seed + 1), link_(s.start) {
    if (!s.steps.empty()) result_.lastStep = s.steps.back().at;
    result_.length = s.length;
    // A viewer that wants another mode than the default says so first, which activates the
    // flow; otherwise the first acknowledgement does.
    if (s.mode != kModeAuto) f_->setMode(s.mode);
    (void)f_->cadenceChanged();
    rearm(Duration{0});
    record_.delivered.push_back({Duration{0}, 0});
  }

  scenarioResult run() {
    for (Duration t{0}; t <= s_.length; t += kStep) {
      if (t > Duration{0}) clock_.Advance(kStep);
      applySteps(t);
      path_.step(t, link_);
      arrive(t);
      acknowledge(t);
      if (t >= nextTick_) tick(t);
      relay();
      if (t >= nextSample_) {
        record(t);
        nextSample_ = t + kSampleEvery;
      }
    }
    finish();
    return std::move(result_);
  }

 private:
  void applySteps(Duration t) {
    while (nextStep_ < s_.steps.size() && s_.steps[nextStep_].at <= t) {
      link_ = s_.steps[nextStep_].link;
      ++nextStep_;
    }
  }

  // Marks the stream has brought in order: the viewer shows the frame and acknowledges its
  // mark at once, or the acknowledgement is lost.
  void arrive(Duration t) {
    const std::int64_t delivered = path_.delivered();
    if (delivered != record_.delivered.back().bytes) record_.delivered.push_back({t, delivered});
    while (!inStream_.empty() && inStream_.front().end <= delivered) {
      const streamFrame frame = inStream_.front();
      inStream_.pop_front();
      record_.frames.push_back({frame.captured, t});
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < link_.ackLoss) continue;
      toAgent_.emplace(t + link_.back, frame.n);
    }
  }

  void acknowledge(Duration t) {
    while (!toAgent_.empty() && toAgent_.begin()->first <= t) {
      const std::int64_t n = toAgent_.begin()->second;
      toAgent_.erase(toAgent_.begin());
      if (f_->ack(n)) rearm(t);
    }
  }

  void rearm(Duration t) {
    const int fps = f_->cadence() > 0 ? f_->cadence() : kInactiveFPS;
    period_ = Duration(1'000'000'000 / fps);
    nextTick_ = t + period_;
  }

  void tick(Duration t) {
    nextTick_ += period_;
    const bool wasActive = peer_.active();
    const std::int64_t lostBefore = f_->stats().lostTotal;
    const bool inRoom = withinRoom();
    if (!f_->canSend()) return;
    if (f_->stats().lostTotal != lostBefore) {
      result_.losses.push_back(t);
    } else if (wasActive && !inRoom) {
      ++result_.beyondRoom;
    }

    const levelChoice choice = f_->current();
    if (f_->cadenceChanged()) rearm(t);
    // A change between full and half resolution changes the picture's size: every tile is new.
    const bool resized = lastLevel_ >= 0 && levels[choice.level].half != levels[lastLevel_].half;
    lastLevel_ = choice.level;
    const bool video = s_.kind == content::video;
    const videoParams vp = f_->setVideo(video, kVideoPixels);
    if (vp.on && queued_) {
      f_->blocked();
      return;
    }
    f_->noteCapture(kCaptureCost);

    queuedFrame frame;
    frame.captured = t;
    bool forced = false;
    if (vp.on) {
      // A new encoder for a change of resolution starts with a key frame.
      forced = keyframeWanted_ || (lastHalf_ >= 0 && lastHalf_ != static_cast<int>(vp.half));
      keyframeWanted_ = false;
      lastHalf_ = vp.half ? 1 : 0;
      const int fps = vp.fps < 1 ? kInactiveFPS : vp.fps;
      const double share = static_cast<double>(vp.kbps) * 125 / fps;
      const double key = static_cast<double>(kVideoKeyFrameBytes) / (vp.half ? 4 : 1);
      frame.bytes = jitter(forced ? std::max(key, 4 * share) : share);
      frame.level = vp.half ? 3 : 1;
    } else {
      forced = choice.keyframe || keyframeWanted_;
      keyframeWanted_ = false;
      const double full = static_cast<double>(kKeyFrameBytes) * levels[choice.level].factor;
      frame.bytes = jitter(forced || resized ? full : full * s_.change);
      frame.level = choice.level;
      if (forced) f_->keyframeSize(frame.bytes, choice.level);
    }
    if (queued_) {
      // The queue refuses the frame; a refused key frame is tried again at the next tick.
      f_->blocked();
      if (forced) keyframeWanted_ = true;
      return;
    }
    queued_ = frame;
  }

  // The gate as the flow should apply it: fewer than two frames in flight, or fewer than the
  // window with the bytes in flight under the budget. Computed from the record, independently
  // of the flow's own rule.
  bool withinRoom() {
    const auto& marks = peer_.marks();
    if (marks.size() < 2) return true;
    constexpr std::int64_t kSecond = 1'000'000'000;
    const std::int64_t base = std::min<std::int64_t>(peer_.base().count(), 12 * kSecond);
    const std::int64_t window =
        std::clamp<std::int64_t>((peer_.fps() * base + kSecond - 1) / kSecond + 1, 2, 12);
    std::int64_t bytes = 0;
    for (const sentMark& m : marks) bytes += m.bytes;
    const double budget = (static_cast<double>(base) / kSecond + 0.1) * peer_.bw();
    return static_cast<std::int64_t>(marks.size()) < window && peer_.bw() > 0 &&
           budget > static_cast<double>(bytes);
  }

  // The relay's frame writer: it takes the next frame once its previous writes have returned,
  // has the flow issue the mark, then writes the frame and the mark, each blocking until the
  // socket has taken every byte.
  void relay() {
    if (writing_ == 0 && queued_) {
      const std::string mark = f_->sent(queued_->bytes, queued_->level, "default", 0);
      if (s_.kind == content::video) {
        const auto parsed = protocol::ParseFrameMark(mark);
        if (parsed.has_value() && (result_.minMarkKbps == 0 || parsed->b < result_.minMarkKbps)) {
          result_.minMarkKbps = parsed->b;
        }
      }
      writing_ = queued_->bytes + static_cast<std::int64_t>(mark.size());
      streamEnd_ += writing_;
      inStream_.push_back({peer_.seq(), streamEnd_, queued_->captured});
      queued_.reset();
    }
    const std::int64_t taken = std::min(writing_, path_.writable());
    path_.write(taken);
    writing_ -= taken;
  }

  void record(Duration t) {
    sample smp;
    smp.at = t;
    smp.level = peer_.level();
    smp.kbps = f_->videoKbps();
    smp.cadence = f_->cadence();
    smp.active = peer_.active();
    smp.inFlight = peer_.inFlightBytes();
    smp.backlog = path_.buffered() + writing_;
    smp.bw = peer_.bw();
    smp.queueing = peer_.delay() - peer_.base();
    smp.starve = peer_.starve();
    result_.samples.push_back(smp);
  }

  void finish() {
    // Frames still on their way count as shown at the end.
    for (const streamFrame& frame : inStream_)
      record_.frames.push_back({frame.captured, s_.length});
    if (queued_) record_.frames.push_back({queued_->captured, s_.length});
    record_.waits = path_.waits();
    result_.stats = f_->stats();
    computeFigures(s_, record_, result_);
  }

  std::int64_t jitter(double bytes) {
    const double k = std::uniform_real_distribution<double>(0.9, 1.1)(rng_);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(bytes * k));
  }

  const scenario& s_;
  base::FakeClock clock_{base::Time::Unix(1700000000)};
  std::unique_ptr<flow> f_;
  flowTestPeer peer_;
  std::mt19937_64 rng_;
  tcpPath path_;
  linkState link_;
  std::size_t nextStep_ = 0;

  Duration period_{0};
  Duration nextTick_{0};
  Duration nextSample_{0};
  int lastLevel_ = -1;
  int lastHalf_ = -1;
  bool keyframeWanted_ = true;  // the viewer asks for a key frame when it joins
  std::optional<queuedFrame> queued_;

  std::int64_t writing_ = 0;  // what the relay's current writes have still to hand over
  std::int64_t streamEnd_ = 0;
  std::deque<streamFrame> inStream_;
  std::multimap<Duration, std::int64_t> toAgent_;  // arrival → acknowledged number

  runRecord record_;
  scenarioResult result_;
};

}  // namespace

const sample& scenarioResult::at(Duration when) const {
  auto it = std::upper_bound(samples.begin(), samples.end(), when,
                             [](Duration w, const sample& s) { return w < s.at; });
  return it == samples.begin() ? samples.front() : *(it - 1);
}

scenarioResult run(const scenario& s) { return simulation(s).run(); }

}  // namespace vls::session::linksim
