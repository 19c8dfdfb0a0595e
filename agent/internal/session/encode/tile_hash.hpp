// The keyed 64-bit hash that tells whether a tile changed, keyed with one random seed per
// process. Equal bytes give equal hashes within the process; the values never leave it.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/internal/session/encode/tile_hash_paths.hpp"
#include "base/random.hpp"

namespace vls::session {

// A non-zero value from `random`, drawing again while it gives 0.
std::uint64_t drawHashSeed(base::Random& random);

// The process's hash seed: drawn from the system's random source at first use and kept; never
// 0. The video path keys its whole-picture hash with it too.
std::uint64_t tileHashSeed();

// Hashes rectangles of 32-bit pictures: the seeded XXH3-64 of the rectangle's rows one after
// the other, on the widest vector path the processor has. Its hashing state (64-byte aligned,
// which the stack of a Windows thread does not give) is allocated once and reused.
//
// Threads: one hasher is used by one thread at a time.
class RectHasher {
 public:
  RectHasher();

  // The hash of the w x h pixels of a picture at (x, y), `stride` bytes a row: the rows top to
  // bottom, each its 4 x w bytes, keyed with `seed`.
  std::uint64_t hash(const std::uint8_t* picture, std::ptrdiff_t stride, int x, int y, int w, int h,
                     std::uint64_t seed);

  // The hashes, as `hash` gives them, of the rectangles `side` pixels wide (the last one
  // narrower) that cut the w x h pixels at (x, y) from the left, written left to right into
  // out. The band is read once, row by row.
  void hashColumns(const std::uint8_t* picture, std::ptrdiff_t stride, int x, int y, int w, int h,
                   int side, std::uint64_t seed, std::uint64_t* out);

 private:
  std::unique_ptr<HashSecret> secret_;
  std::vector<HashLane> lanes_;
};

}  // namespace vls::session
