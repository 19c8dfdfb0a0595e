#include <chrono>

#include "agent/internal/session/flow/linksim/link_sim.hpp"

namespace vls::session::linksim {

using namespace std::chrono_literals;

std::vector<scenario> standardScenarios() {
  // A near path (20 ms round trip): the frame interval is longer than the round trip, so the
  // flow sees idle ticks between frames.
  const linkState near{1e6, 10ms, 10ms, 0};
  auto with = [](linkState l, auto change) {
    change(l);
    return l;
  };
  std::vector<scenario> all;

  // Busy screens (30 % of the tiles change every frame) on 4 MB/s, then on 2 MB/s.
  const linkState fast = with(near, [](linkState& l) { l.bandwidth = 4e6; });
  const linkState slow = with(near, [](linkState& l) { l.bandwidth = 2e6; });
  scenario halved{"bandwidth-halved", content::tiles, 0.30};
  halved.start = fast;
  halved.steps = {{45s, slow}};
  all.push_back(halved);

  // A quiet screen (2 %) on 500 kB/s, then on 1 MB/s: only key frames sample the bandwidth,
  // so the better level is found by probing.
  scenario doubled{"bandwidth-doubled", content::tiles, 0.02};
  doubled.start = with(near, [](linkState& l) { l.bandwidth = 5e5; });
  doubled.steps = {{45s, near}};
  doubled.length = 120s;
  all.push_back(doubled);

  // The round trip grows from 20 ms to 300 ms.
  scenario delayed{"delay-raised", content::tiles, 0.02};
  delayed.start = near;
  delayed.steps = {{45s, with(near, [](linkState& l) { l.forward = l.back = 150ms; })}};
  all.push_back(delayed);

  // The viewer's acknowledgements stop for 20 s, then resume.
  scenario stopped{"acks-stopped", content::tiles, 0.30};
  stopped.start = fast;
  stopped.steps = {{40s, with(fast, [](linkState& l) { l.ackLoss = 1; })}, {60s, fast}};
  stopped.length = 100s;
  all.push_back(stopped);

  // Lost acknowledgements on a path where two or three frames are in flight: the next
  // acknowledgement covers the frames before it.
  scenario lossy{"ack-loss-5pct", content::tiles, 0.02};
  lossy.start = with(near, [](linkState& l) {
    l.forward = l.back = 30ms;
    l.ackLoss = 0.05;
  });
  lossy.length = 60s;
  all.push_back(lossy);

  // Video of a 1920 × 1080 area on 2 MB/s, then on 1 MB/s.
  scenario video{"video-halved", content::video};
  video.start = with(near, [](linkState& l) { l.bandwidth = 2e6; });
  video.steps = {{45s, near}};
  all.push_back(video);

  // Video on a link that drops to 20 kB/s, below what the lowest bitrate needs.
  scenario floor{"video-floor", content::video};
  floor.start = with(near, [](linkState& l) { l.bandwidth = 2e6; });
  floor.steps = {{45s, with(near, [](linkState& l) { l.bandwidth = 20000; })}};
  all.push_back(floor);
  return all;
}

std::vector<scenario> capacityScenarios() {
  constexpr double kMbit = 1e6 / 8;
  struct screen {
    const char* name;
    content kind;
    double change;
  };
  const screen screens[] = {{"busy", content::tiles, 0.30},
                            {"office", content::tiles, 0.02},
                            {"video", content::video, 0}};
  struct variant {
    const char* suffix;
    Duration oneWay;
    double loss;
    double ackLoss;
  };
  const variant variants[] = {{"", 40ms, 0, 0},
                              {"-loss2", 40ms, 0.02, 0},
                              {"-far", 150ms, 0, 0},
                              {"-ackloss5", 40ms, 0, 0.05}};
  std::vector<scenario> all;
  for (const variant& v : variants) {
    for (const screen& sc : screens) {
      auto at = [&](double mbits) {
        linkState l;
        l.bandwidth = mbits * kMbit;
        l.forward = l.back = v.oneWay;
        l.loss = v.loss;
        l.ackLoss = v.ackLoss;
        return l;
      };
      scenario s{std::string("capacity-") + sc.name + v.suffix, sc.kind, sc.change};
      s.start = at(8);
      s.steps = {{40s, at(20)}, {60s, at(4)}, {80s, at(8)}};
      s.length = 100s;
      all.push_back(s);
    }
  }
  return all;
}

}  // namespace vls::session::linksim
