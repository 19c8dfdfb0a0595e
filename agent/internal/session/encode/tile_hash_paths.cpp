// The run-time choice of the tile hash's vector path, in this file built for the baseline alone.
#include "agent/internal/session/encode/tile_hash_paths.hpp"

namespace vls::session {

extern const TileHashRows tileHashRowsBaseline;
#if defined(__x86_64__)
extern const TileHashRows tileHashRowsAvx2;
extern const TileHashRows tileHashRowsV4;
#endif

std::span<const TileHashPath> tileHashPaths() {
#if defined(__x86_64__)
  static const auto paths = pathsOf(std::array<const TileHashRows*, 3>{
      &tileHashRowsBaseline, &tileHashRowsAvx2, &tileHashRowsV4});
#else
  static const auto paths = pathsOf(std::array<const TileHashRows*, 1>{&tileHashRowsBaseline});
#endif
  return paths;
}

const TileHashPath& tileHashBestPath() {
  static const TileHashPath& best = bestPathOf(tileHashPaths());
  return best;
}

}  // namespace vls::session
