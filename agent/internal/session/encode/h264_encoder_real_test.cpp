// The encoder end to end on the platform's real transform: a desktop-like picture, a few changed
// tiles, a scroll, a forced key frame and an unchanged stretch go through toNV12 and `encode`;
// an independent decoder (tests/peers/h264/check_stream.py, on libavcodec) decodes the units
// and compares every picture with the source.
//
// On Linux both variants of the backend's openh264 transform run: the synchronous software one
// and the asynchronous one listed as hardware. The Windows build runs the system's software
// encoder when it has one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/encode/desktop_pictures_for_tests.hpp"
#include "agent/internal/session/encode/h264_encoder.hpp"
#include "agent/internal/session/encode/mf_error.hpp"
#include "agent/internal/session/encode/nal_units.hpp"
#include "agent/internal/session/encode/nv12.hpp"
#include "agent/internal/session/encode/real_transforms_for_tests.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace vls::session {
namespace {

namespace fs = std::filesystem;
using testing::Picture;

constexpr int kW = 1280, kH = 720, kFps = 60, kKbps = 3000;

class H264EncoderRealTest : public ::testing::TestWithParam<testing::TransformVariant> {
 protected:
  void SetUp() override { mf_ = testing::TransformsOf(GetParam(), root_.path()); }

  platform::TempDirForTests root_;
  std::shared_ptr<platform::MediaFoundation> mf_;
};

INSTANTIATE_TEST_SUITE_P(Transforms, H264EncoderRealTest, testing::kTransformVariants,
                         testing::VariantName);

TEST_P(H264EncoderRealTest, ADesktopSessionDecodesCloseToItsSource) {
  // A clock that stands still: the asynchronous transform's 250 ms never run out, however slow
  // the machine, so each picture's unit comes out of its own call.
  base::FakeClock clock(base::Time::Unix(1714996800, 0));
  auto opened = newH264Encoder(mf_, clock, kW, kH, kFps, kKbps, GetParam().hardware);
#ifdef _WIN32
  if (!opened && base::Is(opened.error(), errNoH264Encoder))
    GTEST_SKIP() << "this system has no " << (GetParam().hardware ? "hardware" : "software")
                 << " H.264 encoder transform";
#endif
  ASSERT_TRUE(opened) << opened.error().message();
  h264Encoder& encoder = **opened;
  EXPECT_EQ(encoder.asynchronous(), GetParam().hardware);
  EXPECT_FALSE(encoder.header().empty());

  const testing::DesktopSession session = testing::DesktopSessionOf(kW, kH);
  const std::vector<Picture>& pictures = session.pictures;
  const int key = session.key;

  fs::path dir = root_.path() / "stream";
  fs::create_directories(dir);
  std::ofstream source(dir / "source.bgra", std::ios::binary);
  std::vector<std::uint8_t> nv12;
  std::vector<std::vector<std::uint8_t>> units(pictures.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    source.write(reinterpret_cast<const char*>(pictures[i].Bytes().data()),
                 static_cast<std::streamsize>(pictures[i].Bytes().size()));
    toNV12(nv12, pictures[i].Bytes(), 4 * kW, kW, kH, false, 1);
    encoded out = encoder.encode(nv12, static_cast<int>(i) == key);
    ASSERT_FALSE(out.err) << "picture " << i << ": " << out.err.message();
    // One unit a picture with these transforms (the asynchronous one within its 250 ms).
    ASSERT_EQ(out.units.size(), 1u) << "picture " << i;
    units[i] = out.units[0];
    total += units[i].size();
    EXPECT_EQ(isKeyAccessUnit(units[i]), i == 0 || static_cast<int>(i) == key) << "picture " << i;
    std::ofstream(dir / fmt::format("unit-{:03d}.h264", i), std::ios::binary)
        .write(reinterpret_cast<const char*>(units[i].data()),
               static_cast<std::streamsize>(units[i].size()));
  }
  source.close();
  encoder.close();
  std::ofstream(dir / "stream.json") << fmt::format(
      R"({{"width": {}, "height": {}, "frames": {}, "key": {}}})", kW, kH, pictures.size(), key);

  // Within the bitrate: the bits of the whole run against its duration at 60 pictures a second,
  // with one rate-control buffer (four pictures) of slack for the two key pictures.
  const double seconds = static_cast<double>(pictures.size()) / kFps;
  const double budget = kKbps * 1000.0 / 8 * seconds + 4.0 * kKbps * 1000 / 8 / kFps;
  EXPECT_LE(static_cast<double>(total), budget) << total << " bytes in " << seconds << " s";
  std::cout << total << " bytes for " << pictures.size() << " pictures (budget " << budget
            << "), key picture " << units[key].size() << " bytes\n";
  // The unchanged stretch costs almost nothing.
  std::size_t still = 0;
  for (std::size_t i = key + 1; i < pictures.size(); ++i) still += units[i].size();
  EXPECT_LT(still, units[key].size());

#ifndef _WIN32  // the decoding peer runs beside the Linux build only
  const char* src = std::getenv("VLS_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string command = fmt::format(
      "/usr/bin/python3 {}/tests/peers/h264/check_stream.py {} 2>&1", src, dir.string());
  FILE* peer = popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  std::string report;
  char chunk[4096];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, peer)) report.append(chunk, n);
  const int status = pclose(peer);
  ASSERT_TRUE(WIFEXITED(status)) << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
  std::cout << report;
#endif
}

}  // namespace
}  // namespace vls::session
