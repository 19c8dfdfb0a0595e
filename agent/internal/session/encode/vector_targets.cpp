// The processor's features are read by the compiler's CPU model (__builtin_cpu_supports), in
// this file built for the baseline alone.
#include "agent/internal/session/encode/vector_targets.hpp"

#include <array>

namespace vls::session {
namespace {

#if defined(__x86_64__)
// What code built with -march=x86-64-v4 may use, feature by feature, as clang knows no level
// names. The level's f16c, lzcnt and movbe, which clang cannot ask for, come with every
// processor that has these.
bool runsV4() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}
#endif

auto detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return std::array{
      VectorTargetInfo{"baseline", VectorTarget::kBaseline, true},
      VectorTargetInfo{"avx2", VectorTarget::kAvx2, __builtin_cpu_supports("avx2") != 0},
      VectorTargetInfo{"x86-64-v4", VectorTarget::kV4, runsV4()},
  };
#else
  return std::array{VectorTargetInfo{"baseline", VectorTarget::kBaseline, true}};
#endif
}

}  // namespace

std::span<const VectorTargetInfo> vectorTargets() {
  static const auto targets = detect();
  return targets;
}

}  // namespace vls::session
