// The run-time choice of the NV12 vector path, in this file built for the baseline alone.
#include "agent/internal/session/encode/nv12_paths.hpp"

namespace vls::session {

extern const NV12Rows nv12RowsBaseline;
#if defined(__x86_64__)
extern const NV12Rows nv12RowsAvx2;
extern const NV12Rows nv12RowsV4;
#endif

std::span<const NV12Path> nv12Paths() {
#if defined(__x86_64__)
  static const auto paths =
      pathsOf(std::array<const NV12Rows*, 3>{&nv12RowsBaseline, &nv12RowsAvx2, &nv12RowsV4});
#else
  static const auto paths = pathsOf(std::array<const NV12Rows*, 1>{&nv12RowsBaseline});
#endif
  return paths;
}

const NV12Path& nv12BestPath() {
  static const NV12Path& best = bestPathOf(nv12Paths());
  return best;
}

}  // namespace vls::session
