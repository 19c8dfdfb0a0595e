// The run-time choice of the NV12 vector path: the processor's features are read once, by the
// compiler's CPU model (__builtin_cpu_supports), in this file built for the baseline alone.
#include "agent/internal/session/nv12_paths.hpp"

#include <array>

namespace vls::session {

extern const NV12Rows nv12RowsBaseline;
#if defined(__x86_64__)
extern const NV12Rows nv12RowsAvx2;
extern const NV12Rows nv12RowsV4;
#endif

namespace {

auto detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return std::array{
      NV12Path{"baseline", &nv12RowsBaseline, true},
      NV12Path{"avx2", &nv12RowsAvx2, __builtin_cpu_supports("avx2") != 0},
      NV12Path{"x86-64-v4", &nv12RowsV4, __builtin_cpu_supports("x86-64-v4") != 0},
  };
#else
  return std::array{NV12Path{"baseline", &nv12RowsBaseline, true}};
#endif
}

}  // namespace

std::span<const NV12Path> nv12Paths() {
  static const auto paths = detect();
  return paths;
}

const NV12Path& nv12BestPath() {
  static const NV12Path& best = [&]() -> const NV12Path& {
    const auto paths = nv12Paths();
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
      if (it->Supported) return *it;
    }
    return paths.front();
  }();
  return best;
}

}  // namespace vls::session
