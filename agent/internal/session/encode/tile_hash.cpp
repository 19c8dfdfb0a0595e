#include "agent/internal/session/encode/tile_hash.hpp"

// XXH3-64 through xxHash's dispatching entry points, which pick the widest vector code the
// processor runs (AVX2, AVX-512) at first call; the default entry points stay on SSE2.
#define XXH_STATIC_LINKING_ONLY
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <new>

namespace vls::session {

std::uint64_t drawHashSeed(base::Random& random) {
  std::uint64_t seed = 0;
  while (seed == 0) seed = random.Uint64();
  return seed;
}

std::uint64_t tileHashSeed() {
  static const std::uint64_t seed = drawHashSeed(base::SystemRandom());
  return seed;
}

RectHasher::RectHasher() : state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
}

RectHasher::~RectHasher() { XXH3_freeState(state_); }

std::uint64_t RectHasher::hash(const std::uint8_t* picture, std::ptrdiff_t stride, int x, int y,
                               int w, int h, std::uint64_t seed) {
  XXH3_64bits_reset_withSeed(state_, seed);
  const std::size_t rowBytes = std::size_t{4} * static_cast<std::size_t>(w);
  const std::uint8_t* row = picture + y * stride + std::ptrdiff_t{4} * x;
  for (int r = 0; r < h; ++r, row += stride) XXH3_64bits_update_dispatch(state_, row, rowBytes);
  return XXH3_64bits_digest(state_);
}

}  // namespace vls::session
