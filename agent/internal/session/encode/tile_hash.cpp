/*
 * Single rectangles and bands share one route to the best vector path, with the hasher's own key
 * and lanes as scratch.
 */
#include "agent/internal/session/encode/tile_hash.hpp"

namespace vls::session {

std::uint64_t drawHashSeed(base::Random& random) {
  std::uint64_t seed = 0;
  while (seed == 0) seed = random.Uint64();
  return seed;
}

std::uint64_t tileHashSeed() {
  // Threads arriving together wait for one draw, so they all get the same seed.
  static const std::uint64_t seed = drawHashSeed(base::SystemRandom());
  return seed;
}

RectHasher::RectHasher() : secret_(std::make_unique<HashSecret>()) {}

std::uint64_t RectHasher::hash(const std::uint8_t* picture, std::ptrdiff_t stride, int x, int y,
                               int w, int h, std::uint64_t seed) {
  std::uint64_t out = 0;
  // With side equal to w the band is one column, so one value is written; w must not be 0, since
  // side divides.
  hashColumns(picture, stride, x, y, w, h, w, seed, &out);
  return out;
}

void RectHasher::hashColumns(const std::uint8_t* picture, std::ptrdiff_t stride, int x, int y,
                             int w, int h, int side, std::uint64_t seed, std::uint64_t* out) {
  // Sized here, in a file built for the baseline: the vector paths only use the lanes.
  const auto count = static_cast<std::size_t>((w + side - 1) / side);
  // Only grows: 300 pixels by 128 need (300 + 127) / 128 = 3 lanes, kept for narrower bands.
  if (lanes_.size() < count) lanes_.resize(count);
  const HashColumnsJob job{picture, stride, x, y, w, h, side, seed};
  tileHashBestPath().Rows->Columns(job, *secret_, lanes_.data(), out);
}

}  // namespace vls::session
