// The processor's features are read by the compiler's CPU model (__builtin_cpu_supports), in
// this file built for the baseline alone.
#include "agent/internal/session/vector_targets.hpp"

#include <array>

namespace vls::session {
namespace {

auto detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return std::array{
      VectorTargetInfo{"baseline", VectorTarget::kBaseline, true},
      VectorTargetInfo{"avx2", VectorTarget::kAvx2, __builtin_cpu_supports("avx2") != 0},
      VectorTargetInfo{"x86-64-v4", VectorTarget::kV4, __builtin_cpu_supports("x86-64-v4") != 0},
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
