// Colour conversion of a captured 32-bit BGRX picture into the NV12 layout the video encoder
// takes: BT.709 limited range (luma 16..235, chroma 16..240) in integer arithmetic, at full
// resolution or at half width and height.
//
// Layout of an NV12 picture of cw x ch (both even): the luma plane, cw bytes per row and ch
// rows, then the chroma plane, ch / 2 rows of cw bytes holding one (U, V) pair per 2 x 2 block
// of luma pixels. Columns and rows of the source beyond the picture (an odd last one) are
// ignored.
//
// The work is cut into chunks of chroma rows; each chunk reads the shared source and writes
// only its own luma and chroma rows, so chunks may run on different threads at once.
//
// Threads: every function here is free of state of its own and safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agent/internal/session/encode/worker_pool.hpp"

namespace vls::session {

// Luma of one pixel, 16 (black) to 235 (white).
std::uint8_t lumaOf(int r, int g, int b);

struct Chroma {
  std::uint8_t U = 0;  // Cb
  std::uint8_t V = 0;  // Cr
  friend bool operator==(const Chroma&, const Chroma&) = default;
};

// Chroma of one pixel, each component 16 to 240 and 128 for every grey.
Chroma chromaOf(int r, int g, int b);

struct NV12Size {
  int W = 0;  // even
  int H = 0;  // even
  std::size_t Bytes() const { return static_cast<std::size_t>(W) * H * 3 / 2; }
  friend bool operator==(const NV12Size&, const NV12Size&) = default;
};

// The picture made of a w x h source: each side (halved when half is set) rounded down to even.
// Negative sides count as 0.
NV12Size nv12Size(int w, int h, bool half);

// One conversion: where it reads and where it writes. dst holds nv12Size(...).Bytes() bytes.
struct NV12Job {
  const std::uint8_t* Src = nullptr;
  std::ptrdiff_t Stride = 0;  // bytes from one source row to the next
  std::uint8_t* Dst = nullptr;
  NV12Size Size;
  bool Half = false;
};

// A range [Begin, End) of chroma rows; chroma row c covers luma rows 2c and 2c + 1.
struct RowRange {
  int Begin = 0;
  int End = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The chunks of a picture of chromaRows chroma rows shared among up to workers tasks: n =
// min(workers, chromaRows) and per = ceil(chromaRows / n) rows to a chunk, the last one shorter.
// No chunk for an empty picture; workers below 1 count as 1.
std::vector<RowRange> nv12Chunks(int chromaRows, int workers);

// Converts the chroma rows of one chunk (and their luma rows) on the fastest vector path the
// processor has.
void convertNV12Chunk(const NV12Job& job, RowRange rows);

// Converts a w x h BGRX source, stride bytes a row, into dst, which is resized to the exact
// length of the picture: its buffer is kept when its capacity suffices, else replaced by one of
// exactly that size. The chunks are those of nv12Chunks(rows, workers), run on the process's
// worker pool (the caller works too and returns when they are all done). Returns the picture's
// size; an empty picture (a side below 2) sizes dst and converts nothing.
// Throws std::invalid_argument when src is shorter than h rows of stride bytes (the last row
// needing only 4 x w) or stride is below 4 x w.
NV12Size toNV12(std::vector<std::uint8_t>& dst, std::span<const std::uint8_t> src,
                std::ptrdiff_t stride, int w, int h, bool half, int workers);
// The same with the chunks run on `pool`.
NV12Size toNV12(std::vector<std::uint8_t>& dst, std::span<const std::uint8_t> src,
                std::ptrdiff_t stride, int w, int h, bool half, int workers, WorkerPool& pool);

}  // namespace vls::session
