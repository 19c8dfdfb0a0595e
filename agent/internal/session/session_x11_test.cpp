// A whole session on a real X server (Linux): the real capturer, tile encoder and injector, a
// session window that has decided 0, and a transport of the test's own that drains the frames
// and acknowledges their marks.
#ifdef __linux__

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/session/screen_peer_for_tests.hpp"
#include "agent/internal/session/session.hpp"
#include "agent/internal/session/session_fakes_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/protocol/stream_mark.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {
namespace {

using base::testing::Eventually;

constexpr int kWidth = 640, kHeight = 480;
constexpr std::uint32_t kBack = 0x204060;
constexpr std::uint32_t kMark = 0xE0A010;  // at (300, 200), 20 × 20, after the first frame

// Drains the session's frames as a transport does: each frame's mark is made and acknowledged
// at once, and the tile frames are kept.
class DrainingTransport {
 public:
  explicit DrainingTransport(Session& s) : s_(s) {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
    thread_ = std::thread([this] { Run(); });
  }
  ~DrainingTransport() {
    cancel_();
    thread_.join();
  }
  std::vector<protocol::TileFrame> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  void Run() {
    for (;;) {
      base::Result<outFrame> f = s_.frames.Receive(ctx_);
      if (!f) return;
      const std::string mark = s_.frameSent(f->data, f->level, f->cursor, f->probe, f->generation);
      base::Result<protocol::FrameMark> m = protocol::ParseFrameMark(mark);
      if (m) {
        protocol::InputMessage ack;
        ack.t = "ack";
        ack.n = m->n;
        s_.inputFrom(ack, nullptr, false);
      }
      std::lock_guard lock(mu_);
      // The parsed tiles point into the frame's bytes, kept in place here.
      const Frame& kept = raw_.emplace_back(std::move(f->data));
      base::Result<protocol::TileFrame> tiles = protocol::ParseFrame(kept);
      if (tiles) frames_.push_back(std::move(*tiles));
    }
  }

  Session& s_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::deque<Frame> raw_;
  std::vector<protocol::TileFrame> frames_;
  std::thread thread_;
};

// The colour the screen peer painted at (x, y).
std::uint32_t Painted(int x, int y, bool marked) {
  if (marked && x >= 300 && x < 320 && y >= 200 && y < 220) return kMark;
  return kBack;
}

// The mean absolute difference of a decoded tile from the painted screen; -1 when it does not
// decode to its size.
double TileError(const protocol::Tile& tile, bool marked) {
  tjhandle d = tjInitDecompress();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * tile.w * tile.h));
  double err = -1;
  if (tjDecompress2(d, tile.jpeg.data(), static_cast<unsigned long>(tile.jpeg.size()), out.data(),
                    tile.w, 4 * tile.w, tile.h, TJPF_BGRX, 0) == 0) {
    double sum = 0;
    for (int y = 0; y < tile.h; ++y) {
      for (int x = 0; x < tile.w; ++x) {
        const std::uint32_t c = Painted(tile.x + x, tile.y + y, marked);
        const std::uint8_t* p = &out[4 * (y * tile.w + x)];
        sum += std::abs(int{p[0]} - int(c & 0xFF)) + std::abs(int{p[1]} - int((c >> 8) & 0xFF)) +
               std::abs(int{p[2]} - int((c >> 16) & 0xFF));
      }
    }
    err = sum / (3.0 * tile.w * tile.h);
  }
  tjDestroy(d);
  return err;
}

struct TileRect {
  int x, y, w, h;
  friend bool operator==(const TileRect&, const TileRect&) = default;
};

std::ostream& operator<<(std::ostream& os, const TileRect& r) {
  return os << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << "}";
}

platform::System X11System(const std::string& display) {
  platform::CaptureX11 capture = platform::NewCaptureX11(display);
  platform::System system;
  system.monitors = capture.monitors;
  system.desktop_duplication = capture.desktop_duplication;
  system.screen_copy = capture.screen_copy;
  system.cursors = capture.cursors;
  system.synthetic_input = platform::NewX11SyntheticInput(display);
  return system;
}

StartParams Controlled() {
  StartParams p;
  p.Control = true;
  p.FPS = 30;
  p.Caps = {"CONTROL_INPUT"};
  return p;
}

TEST(SessionOnX11, FirstFrameCompleteThenOnlyTheRepaintedTile) {
  platform::XvfbForTests x({.width = kWidth, .height = kHeight});
  ASSERT_TRUE(x.Started()) << x.Errors();
  ScreenPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.Do("paint 0 0 640 480 204060"), "ok");
  ASSERT_EQ(peer.Do("cursor left_ptr"), "ok");
  ASSERT_EQ(peer.Do("warp 600 440"), "ok");  // drawn into the last tile only

  platform::System system = X11System(x.Display());
  testing::DecidedUI ui;
  SessionSeams seams;
  seams.startUI = ui.starter();
  auto [s, decision] = Start(Controlled(), system, std::move(seams));
  ASSERT_EQ(decision, Decision::kAccepted);
  DrainingTransport transport(*s);

  ASSERT_TRUE(Eventually([&] { return !transport.Frames().empty(); }));
  const protocol::TileFrame first = transport.Frames().front();
  EXPECT_EQ(first.width, kWidth);
  EXPECT_EQ(first.height, kHeight);
  std::int64_t covered = 0;
  for (const protocol::Tile& t : first.tiles) {
    covered += std::int64_t{t.w} * t.h;
    if (t.x + t.w > 512 && t.y + t.h > 384) continue;  // the cursor's tile
    const double err = TileError(t, false);
    EXPECT_GE(err, 0) << TileRect{t.x, t.y, t.w, t.h};
    EXPECT_LT(err, 10) << TileRect{t.x, t.y, t.w, t.h};
  }
  EXPECT_EQ(covered, std::int64_t{kWidth} * kHeight) << "the first frame is complete";

  const std::size_t before = transport.Frames().size();
  ASSERT_EQ(peer.Do("paint 300 200 20 20 E0A010"), "ok");
  std::vector<TileRect> repainted;
  ASSERT_TRUE(Eventually([&] {
    std::vector<protocol::TileFrame> frames = transport.Frames();
    for (std::size_t i = before; i < frames.size(); ++i) {
      if (frames[i].tiles.empty()) continue;
      for (const protocol::Tile& t : frames[i].tiles) {
        repainted.push_back({t.x, t.y, t.w, t.h});
        EXPECT_LT(TileError(t, true), 10);
      }
      return true;
    }
    return false;
  }));
  EXPECT_EQ(repainted, (std::vector<TileRect>{{256, 128, 128, 128}}));
  s->Close();
}

TEST(SessionOnX11, KeysReachTheFocusedProgramInOrder) {
  platform::XvfbForTests x({.width = kWidth, .height = kHeight});
  ASSERT_TRUE(x.Started()) << x.Errors();
  platform::DesktopPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Ready());

  platform::System system = X11System(x.Display());
  testing::DecidedUI ui;
  SessionSeams seams;
  seams.startUI = ui.starter();
  auto [s, decision] = Start(Controlled(), system, std::move(seams));
  ASSERT_EQ(decision, Decision::kAccepted);
  DrainingTransport transport(*s);

  protocol::ServiceMessage keys;
  keys.t = "keys";
  keys.combo = "ctrl+shift+esc";
  s->Service(keys);
  ASSERT_TRUE(peer.WaitForCount("key", 6));
  std::vector<std::pair<std::int64_t, bool>> got;
  for (const auto& k : peer.Events("key")) {
    got.emplace_back(k.at("keysym").to_number<std::int64_t>(), k.at("down").as_bool());
  }
  // Control_L, Shift_L, Escape down, then up in reverse order.
  const std::vector<std::pair<std::int64_t, bool>> want = {{0xFFE3, true},  {0xFFE1, true},
                                                           {0xFF1B, true},  {0xFF1B, false},
                                                           {0xFFE1, false}, {0xFFE3, false}};
  EXPECT_EQ(got, want);
  s->Close();
}

}  // namespace
}  // namespace vls::session

#endif  // __linux__
