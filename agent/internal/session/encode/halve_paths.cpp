// The run-time choice of the halving vector path, in this file built for the baseline alone.
#include "agent/internal/session/encode/halve_paths.hpp"

namespace vls::session {

extern const HalveRows halveRowsBaseline;
#if defined(__x86_64__)
extern const HalveRows halveRowsAvx2;
extern const HalveRows halveRowsV4;
#endif

std::span<const HalvePath> halvePaths() {
#if defined(__x86_64__)
  static const auto paths =
      pathsOf(std::array<const HalveRows*, 3>{&halveRowsBaseline, &halveRowsAvx2, &halveRowsV4});
#else
  static const auto paths = pathsOf(std::array<const HalveRows*, 1>{&halveRowsBaseline});
#endif
  return paths;
}

const HalvePath& halveBestPath() {
  static const HalvePath& best = bestPathOf(halvePaths());
  return best;
}

}  // namespace vls::session
