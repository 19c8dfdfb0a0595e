// The vector paths of the tile hash: the same row loop (tile_hash_rows.inc) compiled once per
// instruction set, and the run-time choice among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/internal/session/encode/vector_paths.hpp"

namespace vls::session {

// The bytes of the key derived from a seed (xxHash's default secret size).
inline constexpr std::size_t kHashSecretBytes = 192;

// The key of one hashing call, derived from its seed. 64-byte aligned for the widest vector
// stores, so it lives on the heap: a Windows thread's stack aligns to 16 bytes only.
struct alignas(64) HashSecret {
  std::uint8_t Bytes[kHashSecretBytes];
};

// The running state of one rectangle's hash: its accumulators (aligned for the vector loads),
// the bytes of a stripe that straddles two rows, and the last whole stripe seen, which is taken
// only once a byte follows it (the input's last stripe is hashed its own way).
struct alignas(64) HashLane {
  std::uint64_t Acc[8];
  std::uint8_t Carry[64];
  const std::uint8_t* Pending;
  std::size_t Carried;  // bytes in Carry
  std::size_t Stripe;   // stripes taken in the current block
};

// The side-by-side rectangles of one band of a 32-bit picture: columns [X, X + W) of rows
// [Y, Y + H), cut into rectangles Side pixels wide from the left, the last one narrower when W
// is no multiple of Side.
struct HashColumnsJob {
  const std::uint8_t* Picture = nullptr;
  std::ptrdiff_t Stride = 0;  // bytes from one row to the next
  int X = 0, Y = 0, W = 0, H = 0;
  int Side = 0;
  std::uint64_t Seed = 0;
};

// Writes the hash of each rectangle of the job, left to right, into out: the seeded XXH3-64 of
// its rows one after the other, 4 x its width bytes each. Uses lanes[0 .. rectangles) and
// secret as scratch.
using HashColumnsFn = void (*)(const HashColumnsJob& job, HashSecret& secret, HashLane* lanes,
                               std::uint64_t* out);

struct TileHashRows {
  HashColumnsFn Columns;
};

using TileHashPath = VectorPath<TileHashRows>;

// Every path compiled into this build, the baseline first and the widest last.
std::span<const TileHashPath> tileHashPaths();

// The widest path this processor runs, chosen at first use.
const TileHashPath& tileHashBestPath();

}  // namespace vls::session
