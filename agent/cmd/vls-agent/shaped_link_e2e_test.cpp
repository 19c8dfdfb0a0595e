// A remote-control session of the real `vls-agent run` on a shaped link (Linux, as root;
// shaped_session_for_tests.hpp): a busy screen sent as tiles while the link's capacity drops
// from 20 to 4 Mbit/s, the viewer probing the input-to-picture latency every 200 ms. Every wait
// is on the viewer's journal, with the across-process safety net as its only limit.
#ifdef __linux__

#include <gtest/gtest.h>

#include "agent/cmd/vls-agent/shaped_session_for_tests.hpp"

namespace {

using namespace vls::testing::sessions;

// Ten times the link's buffer: a latency past it is a queue that nothing bounds, not a link
// that is slow for a while.
constexpr double kBoundMs = 3000;

// Whether `count` of the probes sent from index `from` on come back.
bool WaitAnswered(const ShapedSession& s, std::size_t from, std::size_t count) {
  return vls::base::testing::Eventually(
      [&] {
        const std::vector<ProbeResult> probes = s.Probes();
        std::size_t answered = 0;
        for (std::size_t i = from; i < probes.size(); ++i) answered += probes[i].ms.has_value();
        return answered >= count;
      },
      vls::base::testing::kAcrossProcesses);
}

TEST(ShapedLinkEndToEndTest, InputToPictureLatencyStaysBoundedThroughADrop) {
  ShapedSession s(false, 20'000'000, 40);
  if (!s.SkipReason().empty()) GTEST_SKIP() << s.SkipReason();
  ASSERT_TRUE(s.Problem().empty()) << s.Problem();
  ASSERT_TRUE(WaitAnswered(s, 0, 25)) << s.ViewerPeer().Summary();

  const std::size_t drop = s.Probes().size();
  ASSERT_TRUE(s.SetRate(4'000'000));
  ASSERT_TRUE(WaitAnswered(s, drop, 50)) << s.AgentErr();

  const std::vector<ProbeResult> probes = s.Probes();
  std::size_t answered = 0;
  for (std::size_t i = drop; i < probes.size() && answered < 50; ++i) {
    if (!probes[i].ms) continue;
    ++answered;
    EXPECT_LE(*probes[i].ms, kBoundMs) << "probe " << i << " of " << probes.size();
  }
}

}  // namespace

#endif  // __linux__
