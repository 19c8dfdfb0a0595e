// The direct path of a remote-control session end to end (Linux, as root): the test's process
// in a network namespace of its own, where the agent, the gateway and the relay run; the viewer
// in a second namespace joined to it by a veth pair (netns_pair_for_tests.hpp), so that every
// candidate is a real address and UDP between the two can be held back. The viewer joins the
// relay on the test's end of the veth and offers the direct path there. Header-only.
#pragma once
#ifdef __linux__

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/cmd/vls-agent/session_e2e_for_tests.hpp"
#include "agent/internal/session/transport/webrtc/stack/netns_pair_for_tests.hpp"

namespace vls::testing::sessions {

using session::webrtc::NetnsPair;

// The test's end of the veth, where viewers join the relay; the STUN responder of the viewer's
// end, named in the offers.
inline constexpr const char* kViewerSide = "10.77.0.1";
inline constexpr std::string_view kStunMembers = R"("stun_urls": ["stun:10.77.0.2:3478"])";
// Debian's Chromium, the second kind of viewer end.
inline constexpr const char* kChromium = "/usr/bin/chromium";

// Why the direct path cannot be tested end to end here, or empty. Made first, before any peer
// or X server starts, so that they all run in the test's namespace.
inline std::string DirectSkipReason(const NetnsPair& ns) {
  if (!ns.skip_reason().empty()) return ns.skip_reason();
  if (!ns.LimitUdp("1gbit", 100)) {
    ns.FreeUdp();
    return "this kernel cannot hold UDP back (tc htb with a u32 filter refused)";
  }
  ns.FreeUdp();
  return {};
}

// The viewer's options and launcher for the direct path played by `end` ("aiortc", "chromium").
inline std::vector<std::string> DirectViewerOptions(const std::string& end) {
  return {"--rtc", end, "--stun-port", "3478"};
}
inline std::vector<std::string> InViewerNamespace(const NetnsPair& ns) {
  return {"/usr/sbin/ip", "netns", "exec", ns.name()};
}

using EventTest = std::function<bool(const boost::json::object&)>;

// The index of the first event of `all` named `name` after index `after` (-1: from the start)
// that `test` accepts; -1 when there is none.
inline long FindEventAfter(const std::vector<boost::json::object>& all, long after,
                           std::string_view name, const EventTest& test = {}) {
  for (long i = after + 1; i < static_cast<long>(all.size()); ++i) {
    const auto& e = all[static_cast<std::size_t>(i)];
    if (core::testing::StrMember(e, "event") == name && (!test || test(e))) return i;
  }
  return -1;
}
// The same among the viewer's events, waited for.
inline long WaitEventAfter(const Viewer& viewer, long after, std::string_view name,
                           const EventTest& test = {}) {
  long found = -1;
  (void)base::testing::Eventually(
      [&] { return (found = FindEventAfter(viewer.All(), after, name, test)) >= 0; },
      base::testing::kAcrossProcesses);
  return found;
}
inline EventTest Member(std::string key, std::string value) {
  return [key, value](const boost::json::object& e) {
    return core::testing::StrMember(e, key.c_str()) == value;
  };
}

// The paths the viewer was told, in their order.
inline std::vector<std::string> PathsOf(const Viewer& viewer) {
  std::vector<std::string> paths;
  for (const auto& e : viewer.Events("path")) paths.push_back(core::testing::StrMember(e, "path"));
  return paths;
}

// Fills a rectangle of the screen with an RGB colour.
using Painter = std::function<void(int x, int y, int w, int h, std::uint32_t rgb)>;

// Phase `n` of a busy picture over the whole screen: vertical stripes 8 pixels wide in two
// colours that change with `n`, so that each phase makes large frames.
inline void PaintStripes(const Painter& paint, int n) {
  const std::uint32_t colours[2] = {0x102030u + 0x203010u * static_cast<std::uint32_t>(n % 4),
                                    0xE0D0C0u - 0x102030u * static_cast<std::uint32_t>(n % 4)};
  for (int x = 0, i = 0; x < kScreenW; x += 8, ++i) paint(x, 0, 8, kScreenH, colours[i % 2]);
}

// The known picture: a dark background, four plain blocks and a ramp.
inline void PaintKnownPicture(const Painter& paint) {
  paint(0, 0, 1280, 800, 0x1E2A38);
  paint(80, 120, 320, 240, 0xD03A2A);
  paint(880, 120, 320, 240, 0x2AA050);
  paint(80, 480, 320, 240, 0xF0C020);
  paint(880, 480, 320, 240, 0xFFFFFF);
  paint(420, 600, 440, 120, 0x6A4C9C);
}

// The mean colour of each cell of a 4 x 4 grid over `image`, rows top down, as the viewer
// journals its picture.
inline std::vector<std::uint32_t> CellsOf(const vls::winui::PixelImage& image) {
  std::vector<std::uint32_t> cells;
  const int cw = image.W / 4, ch = image.H / 4;
  for (int cy = 0; cy < 4; ++cy) {
    for (int cx = 0; cx < 4; ++cx) {
      std::uint64_t sum[3] = {0, 0, 0};
      for (int y = cy * ch; y < (cy + 1) * ch; ++y) {
        for (int x = cx * cw; x < (cx + 1) * cw; ++x) {
          const std::uint32_t p = image.Pix[static_cast<std::size_t>(y * image.W + x)];
          sum[0] += (p >> 16) & 0xFF;
          sum[1] += (p >> 8) & 0xFF;
          sum[2] += p & 0xFF;
        }
      }
      const std::uint64_t n = static_cast<std::uint64_t>(cw) * static_cast<std::uint64_t>(ch);
      cells.push_back(
          static_cast<std::uint32_t>((sum[0] / n) << 16 | (sum[1] / n) << 8 | sum[2] / n));
    }
  }
  return cells;
}

// Whether the viewer's picture comes to match `screen` cell by cell, within `tolerance` levels a
// channel: its frames are all there.
inline bool WaitPictureLike(const Viewer& viewer, const vls::winui::PixelImage& screen,
                            int tolerance) {
  const std::vector<std::uint32_t> want = CellsOf(screen);
  return base::testing::Eventually(
      [&] {
        const std::vector<boost::json::object> frames = viewer.Events("frame");
        if (frames.empty() || !frames.back().contains("cells")) return false;
        const boost::json::array& got = frames.back().at("cells").as_array();
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i) {
          const boost::json::array& rgb = got[i].as_array();
          const std::uint32_t p =
              static_cast<std::uint32_t>(rgb[0].to_number<int>() << 16 |
                                         rgb[1].to_number<int>() << 8 | rgb[2].to_number<int>());
          if (vls::winui::ChannelDistance(p, want[i]) > tolerance) return false;
        }
        return true;
      },
      base::testing::kAcrossProcesses);
}

// The "n" of a mark event's text.
inline std::int64_t MarkNumber(const boost::json::object& mark) {
  boost::system::error_code bad;
  boost::json::value v = boost::json::parse(core::testing::StrMember(mark, "text"), bad);
  return !bad && v.is_object() && v.as_object().contains("n") ? v.at("n").to_number<std::int64_t>()
                                                              : -1;
}

// The viewer offered the direct path of a running session: it becomes DIRECT and frames with
// their marks come on it. Then UDP held to a trickle keeps a frame's mark or its acknowledgement
// from coming back in time, so the relay demotes the link: "RELAY". UDP cut for 5 s more (the
// link disconnected) and let through again, the link is connected again; yet it never becomes
// direct again and the frames that follow, up to the known picture painted last (the viewer's
// picture then like `screen()`), come over the relay.
inline void ExpectDirectThenRelayForGood(const NetnsPair& ns, const Viewer& viewer,
                                         const Painter& paint,
                                         const std::function<vls::winui::PixelImage()>& screen) {
  using namespace std::chrono_literals;
  const long direct = WaitEventAfter(viewer, -1, "path", Member("path", "DIRECT"));
  EXPECT_GE(direct, 0) << viewer.Summary();
  if (direct < 0) return;
  PaintStripes(paint, 1);
  const long onDirect = WaitEventAfter(viewer, direct, "mark", Member("via", "direct"));
  EXPECT_GE(onDirect, 0) << viewer.Summary();
  EXPECT_GE(WaitEventAfter(viewer, direct, "frame", Member("via", "direct")), 0);
  if (onDirect < 0) return;

  // The device's candidates: real addresses only, the end of its gathering last.
  std::vector<std::string> candidates;
  for (const auto& e : viewer.Events("signal")) {
    if (core::testing::StrMember(e, "kind") == "candidate") {
      candidates.push_back(core::testing::StrMember(e, "candidate"));
    }
  }
  EXPECT_FALSE(candidates.empty());
  if (!candidates.empty()) {
    EXPECT_EQ(candidates.back(), "") << "the end of gathering comes last";
  }
  for (const std::string& c : candidates) {
    EXPECT_EQ(c.find(" 127."), std::string::npos) << c;
    EXPECT_EQ(c.find(" ::1 "), std::string::npos) << c;
    EXPECT_EQ(c.find(".local"), std::string::npos) << c;
  }
  EXPECT_EQ(viewer.Events("signal").front().at("kind").as_string(), "answer");

  EXPECT_TRUE(ns.LimitUdp("32kbit", 8));
  PaintStripes(paint, 2);
  const long relay = WaitEventAfter(viewer, onDirect, "path", Member("path", "RELAY"));
  ns.FreeUdp();
  EXPECT_GE(relay, 0) << viewer.Summary();
  if (relay < 0) return;
  ns.CutUdp(true);
  std::this_thread::sleep_for(5s);
  ns.CutUdp(false);
  // A pause, not a check: time for the keep-alives (every 2 s) to bring the link back to the
  // connected state, where a link that was not demoted would go direct again.
  std::this_thread::sleep_for(4s);

  PaintStripes(paint, 3);
  PaintKnownPicture(paint);
  EXPECT_TRUE(WaitPictureLike(viewer, screen(), 12)) << viewer.Summary();
  EXPECT_EQ(PathsOf(viewer), (std::vector<std::string>{"DIRECT", "RELAY"})) << viewer.Summary();

  // Every frame after the demotion came over the relay: the marks of the direct path are all
  // older than the first one the relay carried after it.
  const std::vector<boost::json::object> all = viewer.All();
  std::int64_t firstRelayed = -1, lastDirect = -1;
  for (long i = 0; i < static_cast<long>(all.size()); ++i) {
    const auto& e = all[static_cast<std::size_t>(i)];
    if (core::testing::StrMember(e, "event") != "mark") continue;
    if (core::testing::StrMember(e, "via") == "direct") {
      lastDirect = std::max(lastDirect, MarkNumber(e));
    } else if (i > relay && firstRelayed < 0) {
      firstRelayed = MarkNumber(e);
    }
  }
  EXPECT_GE(firstRelayed, 0);
  EXPECT_LT(lastDirect, firstRelayed);
}

}  // namespace vls::testing::sessions

#endif  // __linux__
