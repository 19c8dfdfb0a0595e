// `encode` of 120 1080p pictures of typing and scrolling through the platform's H.264 transform
// (NV12 in, as the video path gives it), against openh264 alone encoding the same pictures
// already in I420 with the same settings; and the video path's `videoFrame` on the same
// pictures in BGRX (its hash, its NV12 conversion, the encoder and the frame) against the same
// baseline. Items are pictures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "agent/internal/platform/linux/media_foundation_linux.hpp"
#include "agent/internal/platform/linux/openh264_encoder_linux.hpp"
#include "agent/internal/session/encode/desktop_pictures_for_tests.hpp"
#include "agent/internal/session/encode/h264_encoder.hpp"
#include "agent/internal/session/encode/nv12.hpp"
#include "agent/internal/session/encode/video_path.hpp"

namespace vls::session {
namespace {

constexpr int kW = 1920, kH = 1080, kFps = 60, kKbps = 6000, kPictures = 120;

struct Frames {
  std::vector<std::vector<std::uint8_t>> bgra, nv12, i420;
};

const Frames& TheFrames() {
  static const Frames frames = [] {
    Frames f;
    for (const testing::Picture& p : testing::TypingAndScrolling(kW, kH, kPictures)) {
      std::vector<std::uint8_t> nv12;
      toNV12(nv12, p.Bytes(), 4 * kW, kW, kH, false, 1);
      std::vector<std::uint8_t> i420(nv12.size());
      platform::SplitNV12ToI420(nv12.data(), kW, kH, i420.data());
      f.nv12.push_back(std::move(nv12));
      f.bgra.emplace_back(p.Bytes().begin(), p.Bytes().end());
      f.i420.push_back(std::move(i420));
    }
    return f;
  }();
  return frames;
}

void Encode(benchmark::State& state) {
  const Frames& frames = TheFrames();
  // The backend keeps no state of its own for the software transform: any root will do.
  auto mf = platform::NewLinuxMediaFoundation(std::filesystem::temp_directory_path());
  for (auto _ : state) {
    auto encoder = newH264Encoder(mf, base::SystemClock(), kW, kH, kFps, kKbps, false);
    if (!encoder) {
      state.SkipWithError(encoder.error().message().c_str());
      return;
    }
    for (int i = 0; i < kPictures; ++i) {
      encoded out = (*encoder)->encode(frames.nv12[i], i == 0);
      benchmark::DoNotOptimize(out.units.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
  state.SetLabel("baseline=h264/openh264");
}
BENCHMARK(Encode)->Name("h264/encode")->Unit(benchmark::kMillisecond);

void VideoFrame(benchmark::State& state) {
  const Frames& frames = TheFrames();
  auto mf = platform::NewLinuxMediaFoundation(std::filesystem::temp_directory_path());
  for (auto _ : state) {
    // The encoder opens in the background, as in a session; its opening is timed, as the other
    // figures time theirs.
    H264VideoPath path(
        {.media_foundation = mf, .log = logging::Logger(), .settings = {.cpu_only = true}});
    path.setVideo({.on = true, .kbps = kKbps * kFps / 60, .fps = kFps});
    for (int i = 0; i < kPictures; ++i) {
      auto frame = [&] {
        return path.videoFrame(frames.bgra[i], 4 * kW, kW, kH, false, false, false);
      };
      H264VideoPath::videoResult r = frame();
      if (!r.handled && path.state().opening) {
        (void)base::Select({path.state().opening.get()});
        r = frame();
      }
      if (!r.frame) {
        state.SkipWithError("the video path sent no frame");
        return;
      }
      benchmark::DoNotOptimize(r.frame->data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
  state.SetLabel("baseline=h264/openh264");
}
BENCHMARK(VideoFrame)->Name("h264/videoFrame")->Unit(benchmark::kMillisecond);

void Openh264Alone(benchmark::State& state) {
  const Frames& frames = TheFrames();
  platform::Openh264Settings settings;
  settings.width = kW;
  settings.height = kH;
  settings.fps = kFps;
  settings.bitrate = kKbps * 1000;
  settings.profile = 100;
  settings.gop = kFps * 600;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    auto encoder = platform::Openh264Encoder::Open(settings);
    if (!encoder) {
      state.SkipWithError("openh264 refused the settings");
      return;
    }
    for (int i = 0; i < kPictures; ++i) {
      encoder->EncodeI420(frames.i420[i].data(), i * 1000 / kFps, i == 0, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(Openh264Alone)->Name("h264/openh264")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vls::session

BENCHMARK_MAIN();
