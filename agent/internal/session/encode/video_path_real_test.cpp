// The video path end to end on the platform's real transform: a desktop-like picture, three
// changed tiles, a scroll, a forced key frame and an unchanged stretch go through videoFrame;
// an independent decoder (tests/peers/h264/check_stream.py, on libavcodec) reads the video
// frames, decodes their units and compares every picture with the source.
//
// On Linux both variants of the backend's openh264 transform run: the synchronous software one
// and the asynchronous one listed as hardware. Elsewhere the cases skip when the system has no
// encoder of the kind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/encode/desktop_pictures_for_tests.hpp"
#include "agent/internal/session/encode/mf_error.hpp"
#include "agent/internal/session/encode/real_transforms_for_tests.hpp"
#include "agent/internal/session/encode/video_path.hpp"
#include "base/context.hpp"
#include "shared/protocol/stream_video.hpp"

#ifndef _WIN32
#include "agent/internal/session/encode/stream_peer_for_tests.hpp"
#endif

namespace vls::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Picture;

constexpr int kW = 1280, kH = 720, kFps = 60, kKbps = 3000;

void WriteBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class VideoPathRealTest : public ::testing::TestWithParam<testing::TransformVariant> {
 protected:
  void SetUp() override {
    mf_ = testing::TransformsOf(GetParam(), root_.path());
    // The system may have no encoder of this kind (Windows without one, under wine).
    auto probe = newH264Encoder(mf_, clock_, 64, 64, kFps, kKbps, GetParam().hardware);
    if (!probe && base::Is(probe.error(), errNoH264Encoder))
      GTEST_SKIP() << "this system has no " << (GetParam().hardware ? "hardware" : "software")
                   << " H.264 encoder transform";
    ASSERT_TRUE(probe) << probe.error().message();
    path_ = std::make_unique<H264VideoPath>(VideoPathOptions{
        .media_foundation = mf_,
        .clock = &clock_,
        .settings = {.cpu_only = !GetParam().hardware},
    });
    path_->setVideo({.on = true, .kbps = kKbps, .fps = kFps});
  }

  // The first picture once the background opening has brought the encoder.
  H264VideoPath::videoResult First(const Picture& p) {
    H264VideoPath::videoResult r =
        path_->videoFrame(p.Bytes(), 4 * p.w(), p.w(), kH, false, false, false);
    if (r.handled || !path_->state().opening) return r;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
    EXPECT_TRUE(base::Select(ctx, {path_->state().opening.get()})) << "the opening never ended";
    return path_->videoFrame(p.Bytes(), 4 * p.w(), p.w(), kH, false, false, false);
  }

  platform::TempDirForTests root_;
  // Stands still: the asynchronous transform's 250 ms never run out, however slow the machine.
  base::FakeClock clock_{base::Time::Unix(1714996800, 0)};
  std::shared_ptr<platform::MediaFoundation> mf_;
  std::unique_ptr<H264VideoPath> path_;
};

INSTANTIATE_TEST_SUITE_P(Transforms, VideoPathRealTest, testing::kTransformVariants,
                         testing::VariantName);

TEST_P(VideoPathRealTest, ADesktopSessionDecodesCloseToItsSource) {
  const testing::DesktopSession session = testing::DesktopSessionOf(kW, kH);
  const std::vector<Picture>& pictures = session.pictures;
  const int key = session.key;

  fs::path dir = root_.path() / "stream";
  fs::create_directories(dir);
  std::ofstream source(dir / "source.bgra", std::ios::binary);
  std::size_t total = 0, keyBytes = 0, stillBytes = 0;
  int sent = 0;
  std::uint32_t seq = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& pic = pictures[i];
    source.write(reinterpret_cast<const char*>(pic.Bytes().data()),
                 static_cast<std::streamsize>(pic.Bytes().size()));
    H264VideoPath::videoResult r =
        i == 0 ? First(pic)
               : path_->videoFrame(pic.Bytes(), 4 * kW, kW, kH, static_cast<int>(i) == key, false,
                                   false);
    ASSERT_TRUE(r.handled) << "picture " << i;
    std::span<const std::uint8_t> frame;
    if (r.frame) {
      auto parsed = protocol::ParseVideoFrame(*r.frame);
      ASSERT_TRUE(parsed) << "picture " << i << ": " << parsed.error().message();
      EXPECT_EQ(parsed->w, kW);
      EXPECT_EQ(parsed->h, kH);
      EXPECT_EQ(parsed->flags == protocol::kVideoKeyFrame, i == 0 || static_cast<int>(i) == key)
          << "picture " << i;
      EXPECT_EQ(parsed->seq, seq + 1);
      seq = parsed->seq;  // one unit a picture with these transforms
      frame = *r.frame;
      total += r.frame->size();
      ++sent;
      if (static_cast<int>(i) == key) keyBytes = r.frame->size();
      if (static_cast<int>(i) > key) stillBytes += r.frame->size();
    } else {
      // Nothing to send only once the unchanged picture is refined.
      EXPECT_GT(static_cast<int>(i), key + 1) << "picture " << i;
    }
    WriteBytes(dir / fmt::format("frame-{:03d}.bin", i), frame);
  }
  source.close();
  // The refinement ends within its 24 passes: the last pictures send nothing.
  EXPECT_LE(sent, key + 1 + 24);
  EXPECT_EQ(path_->Codec(), GetParam().hardware ? "h264-gpu" : "h264");
  path_->releaseVideo();
  std::ofstream(dir / "stream.json")
      << fmt::format(R"({{"width": {}, "height": {}, "frames": {}, "key": {}, "still": {}}})", kW,
                     kH, pictures.size(), key, key + 1);

  // Within the bitrate: the bytes of the run against its duration at 60 pictures a second, with
  // one rate-control buffer (four pictures) of slack for the two key pictures.
  const double seconds = static_cast<double>(pictures.size()) / kFps;
  const double budget = kKbps * 1000.0 / 8 * seconds + 4.0 * kKbps * 1000 / 8 / kFps;
  EXPECT_LE(static_cast<double>(total), budget) << total << " bytes in " << seconds << " s";
  std::cout << total << " bytes in " << sent << " frames for " << pictures.size()
            << " pictures (budget " << budget << "), key frame " << keyBytes
            << " bytes, unchanged stretch " << stillBytes << " bytes\n";

#ifndef _WIN32  // the decoding peer runs beside the Linux build only
  testing::PeerReport report = testing::CheckStream(dir, "--frames");
  EXPECT_EQ(report.status, 0) << report.text;
  std::cout << report.text;
#endif
}

}  // namespace
}  // namespace vls::session
