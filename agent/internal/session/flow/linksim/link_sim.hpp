// A link simulator for the flow: one session's capture loop and relay driving a flow over a
// link with a bottleneck, in virtual time on a fake clock. Tests and benchmarks only.
//
// The path is the real one: the capture loop offers each frame to the session's frame queue
// (one frame); the relay takes it, has the flow issue its mark, and writes the frame and then
// the mark into the socket, each write blocking until the socket's send buffer has taken all of
// it; the socket (tcp_path.hpp) sends under its congestion window through a drop-tail
// bottleneck, and the viewer acknowledges each mark once the stream has brought it in order;
// each acknowledgement travels the back delay, unless it is lost. Steps change the link at given
// instants.
//
// The capture loop follows the tick order of the session: `canSend`, `current`,
// `cadenceChanged` (re-arming the ticker), `setVideo`, `blocked` when video finds the frame
// queue full, the capture and `noteCapture`, `keyframeSize` after a requested key frame, and
// `blocked` when the queue refuses the frame, a refused key frame being tried again at the next
// tick. Tile frames are full key frames (kKeyFrameBytes × the level's factor) at the start, when
// the flow asks for one and when the level changes between full and half resolution, and
// otherwise the scenario's share of one. Video frames carry the bitrate's share of a second;
// a key frame (the first, the first after a change of resolution) is kVideoKeyFrameBytes, a
// quarter of that at half resolution, and never less than four frames of the bitrate.
// Sizes vary by ±10 % from a seeded generator, so a run is the same every time.
//
// Time runs in steps of 1 ms; ticks, arrivals and steps take effect at the first step at or
// after their instant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/linksim/tcp_path.hpp"

namespace vls::session::linksim {

// A full key frame of a 1920 × 1080 desktop at level 1.
inline constexpr std::int64_t kKeyFrameBytes = 400000;
inline constexpr std::int64_t kVideoPixels = std::int64_t{1920} * 1080;
// An intra-coded picture of the same desktop.
inline constexpr std::int64_t kVideoKeyFrameBytes = 120000;
// What one capture costs.
inline constexpr Duration kCaptureCost = std::chrono::milliseconds(8);
// A frame is late when it reaches the viewer more than this after the round trip.
inline constexpr Duration kSettledLatency = std::chrono::milliseconds(100);
// The goal: no frame later than this after the round trip.
inline constexpr Duration kGoalLatency = std::chrono::milliseconds(150);
// Settled: no late frame for this long.
inline constexpr Duration kSettledFor = std::chrono::seconds(2);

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
  std::int64_t backlog =
      0;                 // bytes the relay has still to write or the socket holds unacknowledged
  double bw = 0;         // the flow's bandwidth estimate
  Duration queueing{0};  // the flow's delay less its base
  double starve = 0;     // the flow's count of blocked ticks, not decayed
};

// A share of the frames' latencies, or of the bottleneck's waits.
struct spread {
  Duration p50{0}, p95{0}, max{0};
};

// The figures of one phase: from the start or a step to the next step or the end.
struct phaseFigures {
  Duration from{0}, to{0};
  Duration roundTrip{0};  // the link's delays, without queueing or transfer
  double capacity = 0;    // bytes per second
  double demand = 0;      // what the screen would send at level 1 and 30 fps (video: its cap)
  spread latency;         // from capture to the viewer, frames captured in the phase
  Duration latencyP95LastHalf{0};
  spread queueing;     // packets' waits at the bottleneck
  double goodput = 0;  // bytes per second that reached the viewer
  // From the phase's start until no frame is late (latency over the round trip +
  // kSettledLatency) for kSettledFor; the phase's length when it never is.
  Duration settling{0};
  bool settled = true;
  // The same for the round trip + kGoalLatency.
  Duration drain{0};
  bool drained = true;
  Duration longestGap{0};  // without a frame reaching the viewer
};

struct scenarioResult {
  std::vector<phaseFigures> phases;
  // The last phase's settling, and the longest wait at the bottleneck after the last step and
  // over the whole run.
  Duration settling{0};
  bool settled = true;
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

// Variable capacity for a single flow: 8, 20, 4 and 8 Mbit/s for 40, 20, 20 and 20 s, 40 ms
// one way, 300 ms of buffer; the same with 2 % loss on the forward path, with 150 ms one way,
// and with 5 % of the acknowledgements lost; each for a busy screen (30 % of the tiles change
// every frame), office work (2 %) and video.
std::vector<scenario> capacityScenarios();

}  // namespace vls::session::linksim
