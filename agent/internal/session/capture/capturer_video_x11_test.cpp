// One picture painted on a real X server, captured by the capturer with video on, read back by
// an independent decoder (tests/peers/h264/check_stream.py, on libavcodec) and compared with
// what the capturer saw.
#ifdef __linux__

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/media_foundation_linux.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/capture/capturer.hpp"
#include "agent/internal/session/capture/screen_peer_for_tests.hpp"
#include "agent/internal/session/encode/stream_peer_for_tests.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WriteBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The capturer on a real X server with video on: the painted screen arrives as a key frame that
// decodes close to what the capturer saw.
TEST(VideoPathOnX11, APaintedScreenIsCapturedEncodedAndDecoded) {
  platform::XvfbForTests x({.width = 640, .height = 480});
  ASSERT_TRUE(x.Started()) << x.Errors();
  ScreenPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.Do("paint 0 0 640 480 204060"), "ok");
  ASSERT_EQ(peer.Do("paint 40 30 200 120 F0C020"), "ok");
  ASSERT_EQ(peer.Do("paint 320 200 240 200 30A0E0"), "ok");
  ASSERT_EQ(peer.Do("paint 100 300 64 64 FFFFFF"), "ok");

  platform::TempDirForTests root;
  platform::CaptureX11 facilities = platform::NewCaptureX11(x.Display());
  Capturer c(CapturerOptions{
      .monitors = facilities.monitors,
      .duplication = facilities.desktop_duplication,
      .screen_copy = facilities.screen_copy,
      .cursors = facilities.cursors,
      .media_foundation = platform::NewLinuxMediaFoundation(root.path()),
  });
  c.SetLocalCursor(true);  // the picture holds no cursor
  c.SetVideo({.on = true, .kbps = 3000, .fps = 30});
  ASSERT_TRUE(c.CanVideo());

  // Tiles until the background opening brings the encoder; then the video frame.
  std::optional<Frame> video;
  for (int step = 0; step < 3000 && !video; ++step) {
    base::Result<std::optional<Frame>> frame = c.Capture(step == 0);
    ASSERT_TRUE(frame) << frame.error().message();
    if (*frame && !(*frame)->empty() && (**frame)[0] == protocol::kVideoFrameKind) video = **frame;
    if (!video) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(video) << "no video frame came";
  auto parsed = protocol::ParseVideoFrame(*video);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->w, 640);
  EXPECT_EQ(parsed->h, 480);
  EXPECT_EQ(parsed->flags, protocol::kVideoKeyFrame);
  EXPECT_EQ(c.VideoCodec(), "h264");
  ASSERT_TRUE(c.Empty());
  EXPECT_EQ(protocol::ParseVideoFrame(*c.Empty())->flags, protocol::kVideoEmptyFrame);

  fs::path dir = root.path() / "stream";
  fs::create_directories(dir);
  WriteBytes(dir / "source.bgra", c.Image());
  WriteBytes(dir / "frame-000.bin", *video);
  std::ofstream(dir / "stream.json") << R"({"width": 640, "height": 480, "frames": 1, "key": 0})";
  c.Release();
  EXPECT_EQ(c.VideoCodec(), "");

  testing::PeerReport report = testing::CheckStream(dir, "--frames");
  EXPECT_EQ(report.status, 0) << report.text;
  std::cout << report.text;
}

}  // namespace
}  // namespace vls::session

#endif  // __linux__
