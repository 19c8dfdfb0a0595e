// The encoders of the session on one 1920 x 1080 BGRX frame: the tiler (an unchanged frame, a
// few changed tiles, key frames on 1, 4 and W workers, the half level), the NV12 conversion
// (full and half resolution on 1 and W workers, and each vector path alone) and the worker
// pool's cost of a batch. Items are source pixels; the baselines, measured in the same run, are
// a memcpy of the frame and TurboJPEG encoding the whole frame in one call at the same quality.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/session/encode/desktop_for_tests.hpp"
#include "agent/internal/session/encode/jpeg_encoder.hpp"
#include "agent/internal/session/encode/nv12.hpp"
#include "agent/internal/session/encode/nv12_paths.hpp"
#include "agent/internal/session/encode/tiler.hpp"
#include "agent/internal/session/encode/worker_pool.hpp"

namespace vls::session {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::int64_t kPixels = std::int64_t{kWidth} * kHeight;
constexpr int kQuality = 65;  // level 1 of the flow controller
constexpr const char* kToMemcpy = "baseline=session/memcpy";
constexpr const char* kToBoth = "baseline=session/memcpy,session/jpeg";

const fixtures::Picture& Desktop() {
  static const fixtures::Picture p = fixtures::Desktop(kWidth, kHeight);
  return p;
}

const fixtures::Picture& Noise() {
  static const fixtures::Picture p = fixtures::Noise(kWidth, kHeight, 5);
  return p;
}

// The W of this machine, as the agent computes it.
int MachineWorkers() { return workerCount(std::thread::hardware_concurrency()); }

// One pool per worker count, kept for the whole run as the agent keeps its one.
WorkerPool& Pool(int workers) {
  static std::vector<std::unique_ptr<WorkerPool>> pools(9);
  auto& pool = pools[static_cast<std::size_t>(workers)];
  if (!pool) pool = std::make_unique<WorkerPool>(workers);
  return *pool;
}

void Pixels(benchmark::State& state, const char* label) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  if (label != nullptr) state.SetLabel(label);
}

void CopyFrame(benchmark::State& state) {
  const auto& src = Noise().Pix;
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Pixels(state, nullptr);
}
// Wall-clock time for every figure: the baselines too, so that both sides of a ratio are measured
// alike on a busy machine.
BENCHMARK(CopyFrame)->Name("session/memcpy")->UseRealTime();

void JpegFrame(benchmark::State& state) {
  const auto& p = Desktop();
  auto encoder = newTurboJpegEncoder();
  if (!encoder) return state.SkipWithError(encoder.error().message().c_str());
  protocol::ByteBuffer out;
  for (auto _ : state) {
    if ((*encoder)->encode(p.Pix.data(), p.Stride, p.W, p.H, kQuality, out)) {
      return state.SkipWithError("encoding failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  Pixels(state, nullptr);
}
BENCHMARK(JpegFrame)->Name("session/jpeg")->UseRealTime();

std::unique_ptr<Tiler> NewTiler(int workers) {
  return std::make_unique<Tiler>(kQuality, Pool(workers), [] { return newTurboJpegEncoder(); });
}

void TilerUnchanged(benchmark::State& state, int workers) {
  const auto& p = Desktop();
  auto t = NewTiler(workers);
  (void)t->frame(p.Pix, p.Stride, p.W, p.H, true);
  for (auto _ : state) {
    auto frame = t->frame(p.Pix, p.Stride, p.W, p.H, false);
    benchmark::DoNotOptimize(frame);
  }
  Pixels(state, kToMemcpy);
}

// Four tiles change between frames, in different tile rows: four bands.
void TilerFourTiles(benchmark::State& state, int workers) {
  auto p = Desktop();
  auto t = NewTiler(workers);
  (void)t->frame(p.Pix, p.Stride, p.W, p.H, true);
  int i = 0;
  for (auto _ : state) {
    ++i;
    for (int k = 0; k < 4; ++k) p.set(300 + 400 * k, 100 + 250 * k, i & 255, 0, 0);
    auto frame = t->frame(p.Pix, p.Stride, p.W, p.H, false);
    benchmark::DoNotOptimize(frame);
  }
  Pixels(state, kToBoth);
}

void TilerKeyFrame(benchmark::State& state, int workers, bool half) {
  const auto& p = Desktop();
  auto t = NewTiler(workers);
  if (half) t->setLevel(70, true);  // level 3
  for (auto _ : state) {
    auto frame = t->frame(p.Pix, p.Stride, p.W, p.H, true);
    benchmark::DoNotOptimize(frame);
  }
  Pixels(state, kToBoth);
}

void ToNV12(benchmark::State& state, bool half, int workers) {
  const auto& src = Noise().Pix;
  std::vector<std::uint8_t> dst;
  for (auto _ : state) {
    toNV12(dst, src, 4 * kWidth, kWidth, kHeight, half, workers, Pool(workers));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Pixels(state, kToMemcpy);
}

// A batch of no jobs (what a frame without work pays), and one of W jobs doing nothing (the cost
// of waking the workers and waiting for them).
void PoolBatch(benchmark::State& state, int jobs) {
  WorkerPool& pool = Pool(MachineWorkers());
  for (auto _ : state) {
    pool.run(jobs, [](int, int) {});
  }
  Pixels(state, kToMemcpy);
}

// Each vector path this processor runs, called directly on the whole frame at full resolution.
void Path(benchmark::State& state, const NV12Path* path) {
  const auto& src = Noise().Pix;
  std::vector<std::uint8_t> dst(nv12Size(kWidth, kHeight, false).Bytes());
  for (auto _ : state) {
    path->Rows->Full(src.data(), 4 * kWidth, dst.data(), dst.data() + kPixels, kWidth, 0,
                     kHeight / 2);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Pixels(state, kToMemcpy);
}

void Register() {
  const int w = MachineWorkers();
  const std::string W = std::to_string(w);
  // Work spread on threads: wall-clock time is what the capture loop waits.
  const auto reg = [](const std::string& name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(("session/" + name).c_str(), fn, args...)->UseRealTime();
  };
  reg("tiler/unchanged/1", TilerUnchanged, 1);
  reg("tiler/unchanged/" + W, TilerUnchanged, w);
  reg("tiler/4tiles/" + W, TilerFourTiles, w);
  for (int workers : {1, 4, w}) {
    reg("tiler/key/" + std::to_string(workers), TilerKeyFrame, workers, false);
  }
  reg("tiler/key-half/" + W, TilerKeyFrame, w, true);
  for (int workers : {1, w}) {
    reg("toNV12/full/" + std::to_string(workers), ToNV12, false, workers);
    reg("toNV12/half/" + std::to_string(workers), ToNV12, true, workers);
  }
  reg("pool/empty", PoolBatch, 0);
  reg("pool/" + W + "-noop-jobs", PoolBatch, w);
  for (const NV12Path& path : nv12Paths()) {
    if (!path.Supported) continue;
    reg(std::string("nv12path/") + path.Name, Path, &path);
  }
}

}  // namespace
}  // namespace vls::session

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vls::session::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
