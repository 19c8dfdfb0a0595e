// The keyed 64-bit hash that tells whether a tile changed, keyed with one random seed per
// process. Equal bytes give equal hashes within the process; the values never leave it.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/random.hpp"

// xxHash's streaming state (xxhash.h).
struct XXH3_state_s;

namespace vls::session {

// A non-zero value from `random`, drawing again while it gives 0.
std::uint64_t drawHashSeed(base::Random& random);

// The process's hash seed: drawn from the system's random source at first use and kept; never
// 0. The video path keys its whole-picture hash with it too.
std::uint64_t tileHashSeed();

// Hashes rectangles of 32-bit pictures. Its hashing state (64-byte aligned, which the stack of
// a Windows thread does not give) is allocated once and reused.
//
// Threads: one hasher is used by one thread at a time.
class RectHasher {
 public:
  RectHasher();
  ~RectHasher();
  RectHasher(RectHasher&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  RectHasher& operator=(RectHasher&&) = delete;
  RectHasher(const RectHasher&) = delete;
  RectHasher& operator=(const RectHasher&) = delete;

  // The hash of the w x h pixels of a picture at (x, y), `stride` bytes a row: the rows top to
  // bottom, each its 4 x w bytes, keyed with `seed`.
  std::uint64_t hash(const std::uint8_t* picture, std::ptrdiff_t stride, int x, int y, int w, int h,
                     std::uint64_t seed);

 private:
  ::XXH3_state_s* state_;
};

}  // namespace vls::session
