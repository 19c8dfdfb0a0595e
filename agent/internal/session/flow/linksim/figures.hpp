// The figures of a run of the link simulator, from what it recorded. Tests and benchmarks only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/internal/session/flow/linksim/link_sim.hpp"
#include "agent/internal/session/flow/linksim/tcp_path.hpp"

namespace vls::session::linksim {

// A frame's capture and its arrival at the viewer (the run's end for one still on its way).
struct shownFrame {
  Duration captured{0};
  Duration shown{0};
};

// From `at` on, this much of the stream had reached the viewer.
struct deliveredAt {
  Duration at{0};
  std::int64_t bytes = 0;
};

struct runRecord {
  std::vector<shownFrame> frames;      // in the order of capture
  std::vector<queueWait> waits;        // in time order
  std::vector<deliveredAt> delivered;  // in time order, from {0, 0}
};

// Fills the figures of `result`: its phases, its last settling and its peak queueing.
void computeFigures(const scenario& s, const runRecord& record, scenarioResult& result);

// One line per phase of a scenario's figures, after a header line of column names when
// `header` is true.
std::string figuresTable(const scenario& s, const scenarioResult& r, bool header);

}  // namespace vls::session::linksim
