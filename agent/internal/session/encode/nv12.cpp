/*
 * Turns a BGRX picture into NV12: it checks the source, sizes the destination and shares the
 * chroma rows among the tasks of a pool. The size computed first fixes the buffer length, the
 * chunk bounds and the start of the chroma plane. Each task runs the best vector path on rows that
 * no other task writes, so the tasks need no lock.
 */
#include "agent/internal/session/encode/nv12.hpp"

#include <algorithm>
#include <stdexcept>

#include "agent/internal/session/encode/nv12_formulas.hpp"
#include "agent/internal/session/encode/nv12_paths.hpp"

namespace vls::session {

std::uint8_t lumaOf(int r, int g, int b) {
  return static_cast<std::uint8_t>(formulas::luma(r, g, b));
}

Chroma chromaOf(int r, int g, int b) {
  return Chroma{static_cast<std::uint8_t>(formulas::cb(r, g, b)),
                static_cast<std::uint8_t>(formulas::cr(r, g, b))};
}

NV12Size nv12Size(int w, int h, bool half) {
  // Halving comes before rounding: 1366 becomes 683, and clearing the low bit gives 682.
  const auto side = [half](int v) { return std::max(half ? v / 2 : v, 0) & ~1; };
  return NV12Size{side(w), side(h)};
}

std::vector<RowRange> nv12Chunks(int chromaRows, int workers) {
  std::vector<RowRange> chunks;
  if (chromaRows <= 0) return chunks;
  const int n = std::min(std::max(workers, 1), chromaRows);
  // Rounding up can leave fewer chunks than n: 6 rows for 4 workers give 2 rows a chunk and three
  // chunks.
  const int per = (chromaRows + n - 1) / n;
  for (int begin = 0; begin < chromaRows; begin += per) {
    chunks.push_back(RowRange{begin, std::min(begin + per, chromaRows)});
  }
  return chunks;
}

void convertNV12Chunk(const NV12Job& job, RowRange rows) {
  const NV12Rows& path = *nv12BestPath().Rows;
  std::uint8_t* luma = job.Dst;
  std::uint8_t* chroma = job.Dst + static_cast<std::size_t>(job.Size.W) * job.Size.H;
  (job.Half ? path.Half : path.Full)(job.Src, job.Stride, luma, chroma, job.Size.W, rows.Begin,
                                     rows.End);
}

NV12Size toNV12(std::vector<std::uint8_t>& dst, std::span<const std::uint8_t> src,
                std::ptrdiff_t stride, int w, int h, bool half, int workers) {
  return toNV12(dst, src, stride, w, h, half, workers, processPool());
}

NV12Size toNV12(std::vector<std::uint8_t>& dst, std::span<const std::uint8_t> src,
                std::ptrdiff_t stride, int w, int h, bool half, int workers, WorkerPool& pool) {
  const NV12Size size = nv12Size(w, h, half);
  if (w > 0 && h > 0) {
    const std::ptrdiff_t used = std::ptrdiff_t{4} * w;
    // The last row may lack its padding: 3 rows of 4 pixels at stride 20 need 2 x 20 + 16 = 56
    // bytes, not 60.
    if (stride < used || static_cast<std::ptrdiff_t>(src.size()) < (h - 1) * stride + used) {
      throw std::invalid_argument("toNV12: source shorter than its rows");
    }
  }
  if (dst.capacity() >= size.Bytes()) {
    dst.resize(size.Bytes());
  } else {
    // Swapping in a new vector avoids copying old bytes that are about to be overwritten.
    std::vector<std::uint8_t>(size.Bytes()).swap(dst);
  }
  // The destination pointer is taken only now, since the sizing above may have moved the buffer.
  const NV12Job job{src.data(), stride, dst.data(), size, half};
  const std::vector<RowRange> chunks = nv12Chunks(size.H / 2, workers);
  pool.run(static_cast<int>(chunks.size()),
           [&](int i, int) { convertNV12Chunk(job, chunks[static_cast<std::size_t>(i)]); });
  return size;
}

}  // namespace vls::session
