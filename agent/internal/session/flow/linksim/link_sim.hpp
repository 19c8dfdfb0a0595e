// A link simulator for the flow: one session's capture loop and relay driving a flow over a
// FIFO bottleneck, in virtual time on a fake clock. Tests and benchmarks only.
//
// The path: the relay hands each frame, followed by its mark, to a socket whose send buffer
// feeds the bottleneck; the bottleneck serialises bytes in order at its bandwidth, then each
// frame travels the forward delay to the viewer, which acknowledges its mark at once; each
// acknowledgement travels the back delay, unless it is lost. Steps change the link at given
// instants (bandwidth, delays, acknowledgement loss).
//
// The capture loop follows the tick order of the session: `canSend`, `current`,
// `cadenceChanged` (re-arming the ticker), `setVideo`, `blocked` when video finds the frame
// queue full, the capture and `noteCapture`, `keyframeSize` after a requested key frame, and
// `blocked` when the queue (one frame) refuses the frame, a refused key frame being tried again
// at the next tick. Tile frames are full key frames (kKeyFrameBytes × the level's factor) at
// the start, when the flow asks for one and when the level changes between full and half
// resolution, and otherwise the scenario's share of one; video frames carry the bitrate's
// share of a second.
// Sizes vary by ±10 % from a seeded generator, so a run is the same every time.
//
// Time runs in steps of 1 ms; ticks, arrivals and steps take effect at the first step at or
// after their instant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/internal/session/flow/flow.hpp"

namespace vls::session::linksim {

// A full key frame of a 1920 × 1080 desktop at level 1.
inline constexpr std::int64_t kKeyFrameBytes = 400000;
inline constexpr std::int64_t kVideoPixels = std::int64_t{1920} * 1080;
// The relay's socket takes a frame while less than this is waiting for the bottleneck.
inline constexpr std::int64_t kSendBufferBytes = 128 * 1024;
// What one capture costs.
inline constexpr Duration kCaptureCost = std::chrono::milliseconds(8);
// A frame whose wait for the bottleneck reaches this is queued too long.
inline constexpr Duration kSettledQueueing = std::chrono::milliseconds(200);

struct linkState {
  double bandwidth = 0;  // bytes per second
  Duration forward{0};   // one-way delay to the viewer
  Duration back{0};      // one-way delay of the acknowledgements
  double ackLoss = 0;    // share of acknowledgements lost, 0 to 1
};

// From `at` (since the start) on, the link is `link`.
struct linkStep {
  Duration at{0};
  linkState link;
};

enum class content { tiles, video };

struct scenario {
  std::string name;
  content kind = content::tiles;
  double change = 0.02;  // share of the screen that changes between tile frames
  std::string mode{kModeAuto};
  linkState start;
  std::vector<linkStep> steps;
  Duration length = std::chrono::seconds(90);
  std::uint64_t seed = 1;
};

// The flow as seen every 100 ms.
struct sample {
  Duration at{0};
  int level = 0;
  std::int64_t kbps = 0;  // video bitrate
  int cadence = 0;        // 0 while inactive
  bool active = false;
  std::int64_t inFlight = 0;  // bytes in flight according to the flow
  std::int64_t backlog = 0;   // bytes waiting for the bottleneck
  double bw = 0;              // the flow's bandwidth estimate
  Duration queueing{0};       // the flow's delay less its base
  double starve = 0;          // the flow's count of blocked ticks, not decayed
};

struct scenarioResult {
  // From the last step (or the start) until queueing stays under kSettledQueueing; the whole
  // rest of the run when it never does.
  Duration settling{0};
  bool settled = true;
  // The longest wait for the bottleneck after the last step, and over the whole run.
  Duration peakQueueing{0};
  Duration peakQueueingOverall{0};
  // When the flow declared frames lost.
  std::vector<Duration> losses;
  // Ticks let through while active with the frames in flight beyond the window or the budget
  // ((base + 100 ms) × bandwidth) and no loss to explain it.
  std::int64_t beyondRoom = 0;
  // The lowest video bitrate any mark carried while video was on.
  std::int64_t minMarkKbps = 0;
  std::vector<sample> samples;
  flowStats stats;
  Duration lastStep{0};
  Duration length{0};

  // The last sample at or before `at`.
  const sample& at(Duration at) const;
};

scenarioResult run(const scenario& s);

// The scenarios the tests assert on and the benchmark reports: bandwidth halved and doubled,
// delay raised, acknowledgements stopped for 20 s, 5 % acknowledgement loss, video halved and
// video on a link below its floor.
std::vector<scenario> standardScenarios();

}  // namespace vls::session::linksim
