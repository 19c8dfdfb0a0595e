// The NV12 conversion of one 1920 x 1080 BGRX frame, full and half resolution and through each
// vector path, against copying that frame. Items are source pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agent/internal/session/nv12.hpp"
#include "agent/internal/session/nv12_paths.hpp"

namespace vls::session {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::int64_t kPixels = std::int64_t{kWidth} * kHeight;

std::vector<std::uint8_t> Frame() {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(kPixels) * 4);
  std::mt19937 rng(5);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  return f;
}

void CopyFrame(benchmark::State& state) {
  const auto src = Frame();
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(CopyFrame)->Name("session/memcpy");

void ToNV12(benchmark::State& state, bool half) {
  const auto src = Frame();
  std::vector<std::uint8_t> dst;
  for (auto _ : state) {
    toNV12(dst, src, 4 * kWidth, kWidth, kHeight, half, 1);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetLabel("baseline=session/memcpy");
}
BENCHMARK_CAPTURE(ToNV12, full, false)->Name("session/toNV12/full");
BENCHMARK_CAPTURE(ToNV12, half, true)->Name("session/toNV12/half");

// Each vector path this processor runs, called directly on the whole frame at full resolution.
void Path(benchmark::State& state, const NV12Path* path) {
  const auto src = Frame();
  std::vector<std::uint8_t> dst(nv12Size(kWidth, kHeight, false).Bytes());
  for (auto _ : state) {
    path->Rows->Full(src.data(), 4 * kWidth, dst.data(), dst.data() + kPixels, kWidth, 0,
                     kHeight / 2);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetLabel("baseline=session/memcpy");
}

void RegisterPaths() {
  for (const NV12Path& path : nv12Paths()) {
    if (!path.Supported) continue;
    benchmark::RegisterBenchmark((std::string("session/nv12path/") + path.Name).c_str(), Path,
                                 &path);
  }
}

}  // namespace
}  // namespace vls::session

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vls::session::RegisterPaths();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
