// Adaptive flow control of one remote-control session.
//
// The flow sits between the capture loop, which asks it each tick whether a frame may be
// captured and at which quality, and the session relay, which reports each frame as it is put
// on the wire (`sent`, returning the frame mark that follows the frame) and feeds back the
// viewer's acknowledgements of those marks (`ack`). From the marks and their acknowledgements it
// estimates the path's base round trip, its queueing delay and its bandwidth, and chooses from
// them: whether a frame may go now (a window of unacknowledged frames and a byte budget), the
// quality level of tile frames (`levels`), the capture cadence (30 or 60 frames per second) and,
// for video, the target bitrate and whether the picture is encoded at half resolution.
//
// Order within one capture tick: `canSend` (false ends the tick); `current`; `cadenceChanged`
// (true: re-arm the ticker with `cadence`); when the level differs from the previous tick's,
// the tile encoder takes `quality` and `half` of `levels[level]`; `setVideo`; when video is on
// and the frame queue is full, `blocked` and the tick ends; capture; `noteCapture`; when a key
// frame was asked for and the frame is a tile frame, `keyframeSize`; when the queue refuses
// the frame, `blocked`.
//
// Threads: every public operation takes `mu` for its whole run and may be called from any
// thread (the capture loop, the input handling, the relay's writer and watchdog, the statistics,
// the path and desktop code). None blocks, none fails, each costs O(frames in flight) <= 64.
//
// Time: instants are readings of the injected clock's monotonic time, taken once per operation,
// moved so that the flow's first reading lies 100 years after the zero instant. Zero therefore
// means "unset" and never collides with a real reading, even on a fake clock that starts at 0,
// and an unset instant is always long ago (now − zero exceeds every wait of the rules, as the
// zero time does where "since" is read from it). Durations are whole nanoseconds, bandwidths
// bytes per second, bitrates kbit/s; float estimates are truncated to integers with saturation.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/time.hpp"

namespace vls::session {

// Inside `flow`, `base` names its base round trip.
using base::Duration;

// One rung of the quality ladder of tile frames.
struct qualityLevel {
  int quality = 0;      // JPEG quality of the tiles
  bool half = false;    // tiles are made from the picture at half width and half height
  double factor = 0.0;  // size of a full key frame at this level relative to level 1
};

// Level 0 is the best quality, level 4 the cheapest.
inline constexpr std::array<qualityLevel, 5> levels = {{
    {85, false, 1.5},
    {65, false, 1.0},
    {40, false, 0.75},
    {70, true, 0.32},
    {45, true, 0.23},
}};

// The viewer's quality modes ("m" of its "quality" event).
inline constexpr std::string_view kModeAuto = "auto";
inline constexpr std::string_view kModeFluid = "fluid";
inline constexpr std::string_view kModeLight = "light";
inline constexpr std::string_view kModeSharp = "sharp";

// An instant of the flow: nanoseconds on its clock's monotonic reading, zero for unset.
using instant = Duration;

// One frame in flight.
struct sentMark {
  std::int64_t n = 0;  // its mark number
  instant at{0};       // when it was handed to the wire
  std::int64_t bytes = 0;
};

// Video state of the flow.
struct videoFlow {
  bool on = false;          // the capture loop currently produces video
  std::int64_t pixels = 0;  // width × height of the capture area at full resolution
  std::int64_t kbps = 0;    // target bitrate; 0 until video first starts
  instant at{0};            // last bitrate change
  bool half = false;        // encoded at half resolution
  instant halfAt{0};        // since when a different `half` has been wanted; zero when none
};

// What `setVideo` hands the capture loop for the capturer's video state.
struct videoParams {
  bool on = false;
  bool half = false;
  std::int64_t kbps = 0;
  int fps = 0;
  friend bool operator==(const videoParams&, const videoParams&) = default;
};

// What `current` returns.
struct levelChoice {
  int level = 0;
  bool keyframe = false;  // a key frame (all tiles) is wanted
  friend bool operator==(const levelChoice&, const levelChoice&) = default;
};

// What `stats` returns for the session statistics.
struct flowStats {
  int fps = 0;  // as stored, also while inactive
  int level = 0;
  Duration captureCost{0};
  std::int64_t sentTotal = 0;
  std::int64_t blockedTotal = 0;
  std::int64_t lostTotal = 0;
  friend bool operator==(const flowStats&, const flowStats&) = default;
};

// Frames of this many bytes or more are large: they sample the bandwidth and feed the estimate
// filter; smaller ones feed the base round-trip filter.
inline constexpr std::int64_t kLargeFrameBytes = 24576;
// The highest mark number; the next one is 1 again.
inline constexpr std::int64_t kMaxMarkNumber = 2147483647;
// Frames kept in flight at most; the oldest is forgotten beyond.
inline constexpr std::size_t kMaxMarks = 64;
// The bitrate a mark may carry at most, as mark readers check it.
inline constexpr std::int64_t kMaxMarkKbps = 10000000;
// The video bitrate never goes below this.
inline constexpr std::int64_t kMinVideoKbps = 300;

// The highest video bitrate for a picture of this many pixels: 4.8 kbit/s per thousand pixels,
// between 1.5 and 20 Mbit/s.
constexpr std::int64_t videoCapKbps(std::int64_t pixels) {
  return std::clamp<std::int64_t>(pixels * 480 / 100000, 1500, 20000);
}

struct flowTestPeer;  // flow_peer_for_tests.hpp

class flow {
 public:
  // A flow in mode "auto" at level 1 and 30 fps, inactive until the first acknowledgement or
  // mode change. `clock` must outlive the flow.
  explicit flow(const vls::base::Clock& clock);
  flow(const flow&) = delete;
  flow& operator=(const flow&) = delete;

  // Whether a frame may be captured now. Always true while inactive. When the window of frames
  // in flight stays full for `lostAfter`, those frames count as lost and the cost is cut. When
  // the base round trip is about to rise, the frames in flight drain first (holdForDrain).
  bool canSend();
  // The level for this tick and whether a key frame is wanted (cleared by the call); runs the
  // idle decisions first when active with nothing in flight.
  levelChoice current();
  // True once after the cadence changed: the ticker must be re-armed with `cadence`.
  bool cadenceChanged();
  // The capture cadence: `fps` while active, 0 while inactive (the session then uses its own).
  int cadence();
  // Whether video is wanted this tick and the capture area's full-resolution pixel count; the
  // video parameters to use (all zero when `on` is false).
  videoParams setVideo(bool on, std::int64_t pixels);
  // A frame could not be queued.
  void blocked();
  // One capture took `d`.
  void noteCapture(Duration d);
  // A forced full tile frame of `size` bytes was made at `level`.
  void keyframeSize(std::int64_t size, int level);
  // The relay hands a frame of `bytes` to the wire: the frame mark to send right after it on
  // the same path (without "e", which the session adds). `level` is the frame's level (video:
  // 3 at half resolution, else 1), `cursor` the pointer's cursor name or "", `probe` the pointer
  // probe number or 0. A level outside 0..4 is taken as the nearest one.
  std::string sent(std::int64_t bytes, int level, std::string_view cursor, std::int64_t probe);
  // The viewer acknowledged mark `n`. True when the caller must re-arm the capture ticker (flow
  // control has just become active, or the cadence changed).
  bool ack(std::int64_t n);
  // The viewer chose a quality mode.
  void setMode(std::string_view mode);
  // The path or the desktop changed: forgets the frames in flight and the path estimates,
  // keeps the level, the mode and the counters (see the field lists in flow.cpp).
  void reset();
  // For the relay while the link is direct, with `extra` = 400 ms: true when the oldest frame
  // in flight is older than `extra` + 2 × base round trip + the bytes in flight ÷ bandwidth.
  // Always false while inactive or with nothing in flight. Changes nothing.
  bool overdue(Duration extra);
  flowStats stats();
  // The video target bitrate, 0 before video first started.
  std::int64_t videoKbps();

 private:
  friend struct flowTestPeer;

  // The flow's reading of its clock (see Time above).
  instant clockNow() const;

  // Everything below runs with `mu` held.
  bool ackLocked(std::int64_t n, instant now);
  void observeDelay(Duration d, instant now, std::int64_t bytes);
  void idle(instant now);
  void decide(instant now);
  void decideLevel(instant now);
  int fitLevel(instant now) const;
  void decideCadence(instant now);
  bool videoGood(instant now) const;
  void decideVideo(instant now);
  std::int64_t maxKbps() const;

  Duration base() const;
  Duration keyframeTime(int level) const;
  int bestLevel() const;
  int topLevel() const;
  bool adaptive() const;
  int window() const;
  std::int64_t inFlightBytes() const;
  bool room() const;
  bool holdForDrain(instant now);
  bool heavy() const;
  bool settling(instant now) const;
  Duration lostAfter() const;
  bool starved(instant now) const;
  void noteBlocked(instant now);
  void setLevel(int l, instant now);
  void setFPS(int f);

  const vls::base::Clock& clock_;
  Duration origin_;  // the clock's reading at construction

  // The record, in declaration order; `mu` guards every field below it.
  std::mutex mu;
  bool active = false;
  std::int64_t lostStreak = 0;
  std::int64_t seq = 0;
  std::deque<sentMark> marks;  // oldest first, at most kMaxMarks
  instant lastAck{0};
  Duration baseCur{0}, basePrev{0};
  instant baseAt{0};
  Duration estCur{0}, estPrev{0};
  instant estAt{0};
  instant drainAt{0};     // when the last drain of the frames in flight began
  bool draining = false;  // no frame goes out until those in flight are acknowledged
  Duration delay{0};
  double bw = 0;     // bytes per second; 0 = unknown
  double kfRef = 0;  // bytes of a full key frame at factor 1.0; 0 = unknown
  std::string mode{kModeAuto};
  int level = 1;
  instant changed{0};
  bool keyframe = false;
  instant sampleAt{0};
  bool probing = false;
  Duration probeWait = std::chrono::seconds(10);
  int fps = 30;
  bool fpsDirty = false;
  instant goodSince{0};
  instant highAt{0};
  Duration highWait = std::chrono::seconds(4);
  double starve = 0;
  instant starveAt{0};
  double rate = 0;
  double sentFPS = 0;
  instant rateAt{0};
  Duration captureCost{0};
  instant kfAt{0};
  std::int64_t sentTotal = 0, blockedTotal = 0, lostTotal = 0;
  videoFlow v;
};

// The flow of a new session (or of the login-screen session) on `clock`.
std::unique_ptr<flow> newFlow(const vls::base::Clock& clock = vls::base::SystemClock());

}  // namespace vls::session
