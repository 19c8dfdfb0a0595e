// The flow over a simulated bottleneck: each scenario of linksim, and what the flow guarantees
// in it. Each scenario prints its settling time (until the bottleneck's queueing stays under
// 200 ms after its last step) and its peak queueing; VLS_LINKSIM_TRACE=1 also prints the flow
// once a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The goals on the variable-capacity scenarios, for the figures the flow meets today: in the
// last half of every phase a p95 frame latency of at most the round trip + 150 ms; after the drop
// from 20 to 4 Mbit/s, latency back under that within 3 s; goodput of at least 70 % of the
// capacity, or of the screen's demand when lower; never more than 1 s without a frame.
// What is not asserted is not met yet: a busy screen stays at level 4 (33 % of 20 Mbit/s), office
// work on the 300 ms path at level 3 (a third of its demand); on that path the first phase
// reaches 37 to 60 % and its first key frame leaves 1.1 to 1.5 s without a frame; with 2 % of
// the packets lost the stream is held to what the sender's window carries (14 to 48 %, with
// seconds of head-of-line blocking, and p95 latencies of 0.5 to 1 s for a busy screen).
TEST(FlowLinkTest, CapacityScenariosMeetTheGoals) {
  struct Case {
    const char* scenario;
    bool latency;          // the p95 bound in the last half of every phase
    bool drain;            // back under it within 3 s of the drop to 4 Mbit/s
    std::size_t gapsFrom;  // the first phase where gaps are bounded; 4 for none
    std::array<bool, 4> goodput;
  };
  constexpr std::array<bool, 4> all{true, true, true, true};
  constexpr std::array<bool, 4> none{};
  const Case cases[] = {
      {"capacity-busy", true, true, 0, {true, false, true, true}},
      {"capacity-office", true, true, 0, all},
      {"capacity-video", true, true, 0, all},
      {"capacity-office-loss2", true, false, 4, none},
      {"capacity-video-loss2", true, false, 0, none},
      {"capacity-busy-far", true, true, 1, {false, false, true, true}},
      {"capacity-office-far", true, true, 1, none},
      {"capacity-video-far", true, true, 1, {false, true, true, true}},
      {"capacity-busy-ackloss5", true, true, 0, {true, false, true, true}},
      {"capacity-office-ackloss5", true, true, 0, all},
      {"capacity-video-ackloss5", true, true, 0, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const scenarioResult r = run(named(c.scenario));
    ASSERT_EQ(r.phases.size(), 4u);
    for (std::size_t i = 0; i < r.phases.size(); ++i) {
      SCOPED_TRACE("phase " + std::to_string(i));
      const phaseFigures& p = r.phases[i];
      if (c.latency) {
        EXPECT_LE(p.latencyP95LastHalf, p.roundTrip + kGoalLatency);
      }
      if (c.drain && i == 2) {
        EXPECT_LE(p.drain, 3s);
      }
      if (i >= c.gapsFrom) {
        EXPECT_LE(p.longestGap, 1s);
      }
      if (c.goodput[i]) {
        EXPECT_GE(p.goodput, 0.7 * std::min(p.capacity, p.demand));
      }
    }
  }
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
