// The flow over a simulated bottleneck: each scenario of linksim, and what the flow guarantees
// in it. Each scenario prints its settling time (until the bottleneck's queueing stays under
// 200 ms after its last step) and its peak queueing; VLS_LINKSIM_TRACE=1 also prints the flow
// once a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/session/flow/linksim/figures.hpp"
#include "agent/internal/session/flow/linksim/link_sim.hpp"

namespace vls::session::linksim {

// Test names print the scenario's name rather than its bytes.
void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

namespace {

using namespace std::chrono_literals;

double ms(Duration d) { return static_cast<double>(d.count()) / 1e6; }

scenario named(const std::string& name) {
  for (const scenario& s : standardScenarios()) {
    if (s.name == name) return s;
  }
  for (const scenario& s : capacityScenarios()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no scenario " << name;
  return {};
}

scenarioResult runAndReport(const scenario& s) {
  scenarioResult r = run(s);
  std::fputs(figuresTable(s, r, true).c_str(), stdout);
  if (std::getenv("VLS_LINKSIM_TRACE") != nullptr) {
    for (const sample& x : r.samples) {
      if (x.at.count() % 1'000'000'000 != 0) continue;
      std::printf(
          "  %5.0f s level %d kbps %6lld fps %2d active %d in flight %8lld backlog %8lld bw %9.0f "
          "queueing %5.0f ms\n",
          ms(x.at) / 1000, x.level, static_cast<long long>(x.kbps), x.cadence, x.active,
          static_cast<long long>(x.inFlight), static_cast<long long>(x.backlog), x.bw,
          ms(x.queueing));
    }
  }
  return r;
}

// The spans where acknowledgements cannot come back in time: the link drops every one, or it
// carries less than the lowest video bitrate, so that video frames wait without bound. Each
// is extended by the back delay (the last acknowledgement dropped is the last one that would
// have arrived that much later).
std::vector<std::pair<Duration, Duration>> deadSpans(const scenario& s) {
  std::vector<std::pair<Duration, Duration>> spans;
  linkState link = s.start;
  Duration from{0};
  auto close = [&](Duration to) {
    const bool belowFloor =
        s.kind == content::video && link.bandwidth < static_cast<double>(kMinVideoKbps) * 125;
    if (link.ackLoss >= 1 || belowFloor) spans.emplace_back(from, to + link.back);
  };
  for (const linkStep& step : s.steps) {
    close(step.at);
    link = step.link;
    from = step.at;
  }
  close(s.length);
  return spans;
}

class FlowLinkScenario : public ::testing::TestWithParam<scenario> {};

TEST_P(FlowLinkScenario, KeepsWhatTheFlowGuarantees) {
  const scenario& s = GetParam();
  const scenarioResult r = runAndReport(s);

  // Every frame let through while active had room, unless a loss had just emptied the window.
  EXPECT_EQ(r.beyondRoom, 0);
  // Frames are declared lost only while acknowledgements cannot come back.
  const auto dead = deadSpans(s);
  for (Duration loss : r.losses) {
    const bool inDeadSpan = std::any_of(dead.begin(), dead.end(), [&](const auto& span) {
      return loss >= span.first && loss <= span.second;
    });
    EXPECT_TRUE(inDeadSpan) << "a loss at " << ms(loss) << " ms on a live link";
  }
  EXPECT_EQ(r.stats.lostTotal, static_cast<std::int64_t>(r.losses.size()));
  // Video never goes below its floor, neither in the flow nor in the marks.
  if (s.kind == content::video) {
    bool started = false;
    for (const sample& x : r.samples) {
      started = started || x.kbps != 0;
      if (started) {
        ASSERT_GE(x.kbps, kMinVideoKbps) << "at " << ms(x.at) << " ms";
      }
    }
    EXPECT_TRUE(started);
    EXPECT_GE(r.minMarkKbps, kMinVideoKbps);
  }
  EXPECT_GT(r.stats.sentTotal, 0);
}

std::string testName(const ::testing::TestParamInfo<scenario>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FlowLinkScenario, ::testing::ValuesIn(standardScenarios()),
                         testName);
INSTANTIATE_TEST_SUITE_P(Capacity, FlowLinkScenario, ::testing::ValuesIn(capacityScenarios()),
                         testName);

TEST(FlowLinkTest, LevelFollowsTheBandwidth) {
  struct Case {
    const char* scenario;
    bool worse;  // the level after the step is worse than before it, else better
  };
  const Case cases[] = {{"bandwidth-halved", true}, {"bandwidth-doubled", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const scenarioResult r = run(named(c.scenario));
    const int before = r.at(r.lastStep - 1ms).level;
    const int after = r.samples.back().level;
    if (c.worse) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_LT(after, before);
    }
  }
}

TEST(FlowLinkTest, StoppedAcknowledgementsDeactivateAndTheFirstOneBackRecovers) {
  const scenario s = named("acks-stopped");
  const scenarioResult r = run(s);
  const Duration stop = s.steps[0].at, resume = s.steps[1].at;
  ASSERT_TRUE(r.at(stop - 1ms).active);
  // Three losses in a row switch flow control off while nothing comes back.
  EXPECT_EQ(r.losses.size(), 3u);
  EXPECT_FALSE(r.at(resume - 1ms).active);
  // It is back on as soon as acknowledgements return, and stays on.
  const Duration back = resume + s.steps[1].link.forward + s.steps[1].link.back + 100ms;
  for (const sample& x : r.samples) {
    if (x.at >= back) {
      ASSERT_TRUE(x.active) << "at " << ms(x.at) << " ms";
    }
  }
  EXPECT_GT(r.samples.back().cadence, 0);
}

TEST(FlowLinkTest, VideoOnALinkBelowItsFloorStaysAtTheFloor) {
  const scenarioResult r = run(named("video-floor"));
  EXPECT_EQ(r.samples.back().kbps, kMinVideoKbps);
}

TEST(FlowLinkTest, RunsAreDeterministic) {
  const scenario s = named("ack-loss-5pct");
  const scenarioResult a = run(s), b = run(s);
  EXPECT_EQ(a.settling, b.settling);
  EXPECT_EQ(a.peakQueueingOverall, b.peakQueueingOverall);
  EXPECT_EQ(a.stats, b.stats);
}

}  // namespace
}  // namespace vls::session::linksim
