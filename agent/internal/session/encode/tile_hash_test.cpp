#include "agent/internal/session/encode/tile_hash.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <memory>
#include <random>
#include <vector>

#include "agent/internal/session/encode/tile_hash_paths.hpp"

namespace vls::session {
namespace {

using Bytes = std::vector<std::uint8_t>;

// xxHash's own one-shot hash of the rectangle's rows packed one after the other.
std::uint64_t PackedHash(const Bytes& picture, std::ptrdiff_t stride, int x, int y, int w, int h,
                         std::uint64_t seed) {
  Bytes packed;
  for (int r = 0; r < h; ++r) {
    const auto* row = picture.data() + (y + r) * stride + 4 * x;
    packed.insert(packed.end(), row, row + 4 * w);
  }
  return XXH3_64bits_withSeed(packed.data(), packed.size(), seed);
}

TEST(TileHash, EveryPathGivesXxh3OfThePackedRowsOfEachColumn) {
  // Rectangles around xxHash's 240-byte short inputs, rows that are and are not whole 64-byte
  // stripes (some stripes straddle two rows), inputs ending on a stripe and on a 1,024-byte
  // block and just past one, and bands cut in columns with a narrower last one.
  const struct {
    int w, h, side, pad;
  } shapes[] = {{1, 1, 1, 0},     {60, 1, 60, 4},      {15, 4, 15, 0},    {61, 1, 61, 0},
                {16, 3, 16, 0},   {16, 4, 16, 8},      {17, 5, 17, 0},    {3, 21, 3, 4},
                {256, 1, 256, 0}, {257, 1, 257, 0},    {128, 2, 128, 0},  {128, 128, 128, 16},
                {86, 56, 128, 0}, {300, 200, 128, 40}, {1366, 9, 128, 0}, {1920, 3, 1920, 16},
                {20, 3, 8, 0},    {700, 2, 128, 0}};
  std::mt19937 rng(3);
  for (const TileHashPath& path : tileHashPaths()) {
    if (!path.Supported) continue;
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{0x9E3779B97F4A7C15}}) {
      for (const auto& s : shapes) {
        // The band starts one pixel in and one row down, so its rows are not aligned.
        const std::ptrdiff_t stride = 4 * (s.w + 1) + s.pad;
        Bytes picture(static_cast<std::size_t>(stride * (s.h + 1)));
        for (auto& b : picture) b = static_cast<std::uint8_t>(rng());
        const int count = (s.w + s.side - 1) / s.side;
        auto secret = std::make_unique<HashSecret>();
        std::vector<HashLane> lanes(static_cast<std::size_t>(count));
        std::vector<std::uint64_t> got(static_cast<std::size_t>(count));
        path.Rows->Columns(HashColumnsJob{picture.data(), stride, 1, 1, s.w, s.h, s.side, seed},
                           *secret, lanes.data(), got.data());
        for (int k = 0; k < count; ++k) {
          const int x = 1 + k * s.side, w = std::min(s.side, s.w - k * s.side);
          EXPECT_EQ(got[static_cast<std::size_t>(k)],
                    PackedHash(picture, stride, x, 1, w, s.h, seed))
              << path.Name << " " << s.w << "x" << s.h << " by " << s.side << ", column " << k;
        }
      }
    }
  }
}

TEST(TileHash, AHasherGivesTheSameHashesAsItsColumnsAndItsBestPath) {
  Bytes picture(static_cast<std::size_t>(4 * 500 * 130));
  std::mt19937 rng(8);
  for (auto& b : picture) b = static_cast<std::uint8_t>(rng());
  RectHasher hasher;
  std::uint64_t columns[4] = {};
  hasher.hashColumns(picture.data(), 4 * 500, 0, 1, 500, 129, 128, 5, columns);
  for (int k = 0; k < 4; ++k) {
    const int w = std::min(128, 500 - 128 * k);
    EXPECT_EQ(columns[k], hasher.hash(picture.data(), 4 * 500, 128 * k, 1, w, 129, 5)) << k;
    EXPECT_EQ(columns[k], PackedHash(picture, 4 * 500, 128 * k, 1, w, 129, 5)) << k;
  }
  EXPECT_TRUE(tileHashBestPath().Supported);
  EXPECT_STREQ(tileHashPaths().front().Name, "baseline");
}

}  // namespace
}  // namespace vls::session
