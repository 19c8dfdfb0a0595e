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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/media_foundation_linux.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/capture/screen_peer_for_tests.hpp"
#include "agent/internal/session/encode/stream_peer_for_tests.hpp"
#include "agent/internal/session/session.hpp"
#include "agent/internal/session/session_fakes_for_tests.hpp"
#include "agent/internal/session/ui/session_ui.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/protocol/stream_mark.hpp"
#include "shared/protocol/stream_tile.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

using base::testing::Eventually;
using namespace std::chrono_literals;

// With the 128-pixel tiles expected below, this screen has five columns and four rows; the last
// row is 480 - 3 × 128 = 96 pixels high.
constexpr int kWidth = 640, kHeight = 480;
constexpr std::uint32_t kBack = 0x204060;
constexpr std::uint32_t kMark = 0xE0A010;  // at (300, 200), 20 × 20, after the first frame

// Drains the session's frames as a transport does: each frame's mark is made and acknowledged
// at once, and the tile frames are kept.
class DrainingTransport {
 public:
  // The thread starts in the body, once ctx_ is set, because Run() passes it to Receive() straight
  // away. The session is held by reference and must outlive this object.
  explicit DrainingTransport(Session& s) : s_(s) {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
    thread_ = std::thread([this] { Run(); });
  }
  // Cancelling makes the pending Receive() fail, which ends Run(). Without it, join() could wait
  // for as long as the session stays open.
  ~DrainingTransport() {
    cancel_();
    thread_.join();
  }
  // Returns a copy taken under the lock, but the tiles in it still point into raw_, so they can be
  // read only while this transport exists.
  std::vector<protocol::TileFrame> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  void Run() {
    for (;;) {
      base::Result<outFrame> f = s_.frames.Receive(ctx_);
      if (!f) return;
      // Must come before f->data is moved into raw_ below. The number parsed from the returned
      // mark goes back as the acknowledgement.
      const std::string mark = s_.frameSent(f->data, f->level, f->cursor, f->probe, f->generation);
      base::Result<protocol::FrameMark> m = protocol::ParseFrameMark(mark);
      if (m) {
        protocol::InputMessage ack;
        ack.t = "ack";
        ack.n = m->n;
        s_.inputFrom(ack, nullptr, false);
      }
      // Taken after the session calls, so that a test polling Frames() does not wait for them.
      std::lock_guard lock(mu_);
      // The parsed tiles point into the frame's bytes, kept in place here.
      const Frame& kept = raw_.emplace_back(std::move(f->data));
      // A frame that does not parse as tiles stays in raw_ but is not listed in frames_.
      base::Result<protocol::TileFrame> tiles = protocol::ParseFrame(kept);
      if (tiles) frames_.push_back(std::move(*tiles));
    }
  }

  Session& s_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  // A deque keeps its elements where they are when it grows at the end, so the pointers held in
  // frames_ stay valid.
  std::deque<Frame> raw_;
  std::vector<protocol::TileFrame> frames_;
  std::thread thread_;
};

// The colour the screen peer painted at (x, y).
std::uint32_t Painted(int x, int y, bool marked) {
  // The bounds are half open: the mark covers x 300 to 319 and y 200 to 219.
  if (marked && x >= 300 && x < 320 && y >= 200 && y < 220) return kMark;
  return kBack;
}

// The mean absolute difference of a decoded tile from the painted screen; -1 when it does not
// decode to its size.
double TileError(const protocol::Tile& tile, bool marked) {
  tjhandle d = tjInitDecompress();
  // Four bytes for each pixel, in rows of 4 × w bytes without padding, as the pitch passed to the
  // decoder says.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * tile.w * tile.h));
  double err = -1;
  if (tjDecompress2(d, tile.jpeg.data(), static_cast<unsigned long>(tile.jpeg.size()), out.data(),
                    tile.w, 4 * tile.w, tile.h, TJPF_BGRX, 0) == 0) {
    double sum = 0;
    for (int y = 0; y < tile.h; ++y) {
      for (int x = 0; x < tile.w; ++x) {
        const std::uint32_t c = Painted(tile.x + x, tile.y + y, marked);
        const std::uint8_t* p = &out[4 * (y * tile.w + x)];
        // BGRX stores blue first, while the colours are written 0xRRGGBB. For kBack, 0x204060,
        // p[0] is compared with 0x60, p[1] with 0x40 and p[2] with 0x20; the fourth byte is
        // ignored.
        sum += std::abs(int{p[0]} - int(c & 0xFF)) + std::abs(int{p[1]} - int((c >> 8) & 0xFF)) +
               std::abs(int{p[2]} - int((c >> 16) & 0xFF));
      }
    }
    // Averaged over three channels for each pixel, so a result of 10 means that a channel is off
    // by 10 of 255 levels on average.
    err = sum / (3.0 * tile.w * tile.h);
  }
  tjDestroy(d);
  return err;
}

struct TileRect {
  int x, y, w, h;
  friend bool operator==(const TileRect&, const TileRect&) = default;
};

// Lets GoogleTest print a rectangle as numbers when a comparison fails.
std::ostream& operator<<(std::ostream& os, const TileRect& r) {
  return os << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << "}";
}

// Capture and input use the same display, so what is injected acts on the screen being captured.
// Members not set here keep their defaults.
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

// ConsentRequired keeps its default of false, so the real window in the last test accepts without
// asking.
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
  // Replaces the real window with one that has already decided, so Start() does not depend on a UI
  // here.
  auto [s, decision] = Start(Controlled(), system, std::move(seams));
  ASSERT_EQ(decision, Decision::kAccepted);
  DrainingTransport transport(*s);

  // Start() returning does not mean that a frame has been drained yet; the transport's thread
  // collects them in the background.
  ASSERT_TRUE(Eventually([&] { return !transport.Frames().empty(); }));
  const protocol::TileFrame first = transport.Frames().front();
  EXPECT_EQ(first.width, kWidth);
  EXPECT_EQ(first.height, kHeight);
  std::int64_t covered = 0;
  for (const protocol::Tile& t : first.tiles) {
    covered += std::int64_t{t.w} * t.h;
    // Only the tile at (512, 384) reaches past both limits. It holds the pointer as well as the
    // background, so comparing it with the plain colour would fail; its area still counts towards
    // covered.
    if (t.x + t.w > 512 && t.y + t.h > 384) continue;  // the cursor's tile
    const double err = TileError(t, false);
    // Rules out the -1 of a tile that did not decode, which the upper limit alone would let
    // through. That limit leaves room for the loss of JPEG.
    EXPECT_GE(err, 0) << TileRect{t.x, t.y, t.w, t.h};
    EXPECT_LT(err, 10) << TileRect{t.x, t.y, t.w, t.h};
  }
  EXPECT_EQ(covered, std::int64_t{kWidth} * kHeight) << "the first frame is complete";

  // Counted before the paint, so that the search below starts after the frames already received.
  const std::size_t before = transport.Frames().size();
  ASSERT_EQ(peer.Do("paint 300 200 20 20 E0A010"), "ok");
  std::vector<TileRect> repainted;
  ASSERT_TRUE(Eventually([&] {
    std::vector<protocol::TileFrame> frames = transport.Frames();
    for (std::size_t i = before; i < frames.size(); ++i) {
      // Frames without tiles say nothing about the repaint and are passed over. The first one with
      // tiles ends the search, so repainted is filled from a single frame even though the check
      // may run many times.
      if (frames[i].tiles.empty()) continue;
      for (const protocol::Tile& t : frames[i].tiles) {
        repainted.push_back({t.x, t.y, t.w, t.h});
        EXPECT_LT(TileError(t, true), 10);
      }
      return true;
    }
    return false;
  }));
  // The mark starts in column 300 / 128 = 2 and row 200 / 128 = 1, so its tile begins at (256,
  // 128). It ends at (320, 220), before the tile's far corner (384, 256), so no neighbour changes.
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

  // The combination goes in as one service message; the session itself turns it into single key
  // presses and releases.
  protocol::ServiceMessage keys;
  keys.t = "keys";
  keys.combo = "ctrl+shift+esc";
  s->Service(keys);
  // Three keys, each pressed and released, give six events. They arrive through the X server, so
  // the test waits for them.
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

// The real session window on the same server: without consent the banner is on the screen when
// Start answers 0; asked for video, the session sends H.264 frames that decode close to the
// screen the viewer would see (the banner included).
TEST(SessionOnX11, TheBannerShowsBeforeTheDecisionAndVideoComesWhenAsked) {
  platform::XvfbForTests x({.width = kWidth, .height = kHeight, .dpi = 96});
  ASSERT_TRUE(x.Started()) << x.Errors();
  ScreenPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.Do("paint 0 0 640 480 204060"), "ok");
  ASSERT_EQ(peer.Do("paint 40 200 240 160 F0C020"), "ok");
  ASSERT_EQ(peer.Do("warp 630 470"), "ok");

  platform::X11Backend ui = platform::NewX11Backend(x.Display());
  // Set before Start(), which gets no seams here and so opens the real window on this backend. It
  // is reset below, before ui goes out of scope.
  setUIPlatform({ui.user_interface, ui.gdi});
  platform::TempDirForTests root;
  platform::System system = X11System(x.Display());
  system.media_foundation = platform::NewLinuxMediaFoundation(root.path());
  StartParams params = Controlled();
  params.TechnicianName = "Marie Dupont";
  auto [s, decision] = Start(params, system);
  ASSERT_EQ(decision, Decision::kAccepted);
  // Looked up once, without waiting: a banner that appeared only after the decision could be
  // missed here, and that order is what the test checks.
  const platform::Hwnd banner = ui.user_interface->FindWindow(kBannerClass);
  ASSERT_NE(banner, platform::Hwnd{});
  EXPECT_TRUE(ui.user_interface->IsWindowVisible(banner));

  protocol::InputMessage quality;
  quality.t = "quality";
  // This is the message that asks the session for video instead of tiles.
  quality.v = 1;
  s->inputFrom(quality, nullptr, false);
  std::optional<Frame> video;
  // The context is made once, so the 60 seconds limit the whole loop and not each frame.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
  // Reads the queue on the test's own thread. Frames before the first video frame are marked and
  // acknowledged too, as a viewer would do.
  while (!video) {
    base::Result<outFrame> f = s->frames.Receive(ctx);
    ASSERT_TRUE(f) << "no video frame came";
    const std::string mark = s->frameSent(f->data, f->level, f->cursor, f->probe, f->generation);
    base::Result<protocol::FrameMark> m = protocol::ParseFrameMark(mark);
    ASSERT_TRUE(m);
    protocol::InputMessage ack;
    ack.t = "ack";
    ack.n = m->n;
    ack.lc = true;  // the viewer draws the pointer: pictures hold none
    s->inputFrom(ack, nullptr, false);
    // The first byte tells the kind of frame, so an empty frame has to be ruled out first. The
    // data is moved only after frameSent() has used it.
    if (!f->data.empty() && f->data[0] == protocol::kVideoFrameKind) video = std::move(f->data);
  }
  cancel();
  auto parsed = protocol::ParseVideoFrame(*video);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->w, kWidth);
  EXPECT_EQ(parsed->h, kHeight);
  // A decoder has nothing earlier to build on, so the first video frame must be a key frame.
  EXPECT_EQ(parsed->flags, protocol::kVideoKeyFrame);

  std::vector<std::uint8_t> screen(std::size_t{4} * kWidth * kHeight);
  // Copied before Close(), while the banner seen in the frame is still up. Copy() returns an
  // error, so false means success.
  ASSERT_FALSE(system.screen_copy->Copy({0, 0, kWidth, kHeight}, false, screen));
  s->Close();
  setUIPlatform({});

  namespace fs = std::filesystem;
  const fs::path dir = root.path() / "stream";
  fs::create_directories(dir);
  auto write = [](const fs::path& file, std::span<const std::uint8_t> bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // CheckStream() reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  write(dir / "source.bgra", screen);
  write(dir / "frame-000.bin", *video);
  // Describes the two files written above: one frame of the given size, with frame 0 as the key
  // frame.
  std::ofstream(dir / "stream.json") << R"({"width": 640, "height": 480, "frames": 1, "key": 0})";
  testing::PeerReport report = testing::CheckStream(dir, "--frames");
  EXPECT_EQ(report.status, 0) << report.text;
}

}  // namespace
}  // namespace vls::session

#endif  // __linux__
