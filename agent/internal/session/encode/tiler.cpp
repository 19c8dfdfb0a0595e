#include "agent/internal/session/encode/tiler.hpp"

#include <algorithm>

#include "agent/internal/session/encode/capture_error.hpp"
#include "agent/internal/session/encode/halve_paths.hpp"
#include "agent/internal/session/encode/nv12.hpp"
#include "agent/internal/session/encode/tile_hash.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {

// One run of changed tiles: columns [from, to) of the tile row whose top is pixel row y0 and
// which is th pixels high.
struct Tiler::Band {
  int from, to, y0, th;
};

// What the encoding of one band gave: its tiles (a run cut in pieces gives several) or its
// error.
struct Tiler::BandResult {
  struct Piece {
    int x, y, w, h;
    protocol::ByteBuffer jpeg;
  };
  std::vector<Piece> pieces;
  std::size_t used = 0;  // pieces[0, used) belong to this frame; the rest keep their buffers
  base::Error err;
};

namespace {

constexpr int kMaxSide = 65535;
// Hash jobs per worker, when the picture has enough tiles: fewer, longer jobs read the picture
// in longer runs, more of them share the work out more evenly.
constexpr int kHashJobsPerWorker = 4;

bool validDimensions(std::size_t size, std::ptrdiff_t stride, int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  const std::ptrdiff_t row = std::ptrdiff_t{4} * w;
  if (stride < row || size < static_cast<std::size_t>(row)) return false;
  // size >= row + stride x (h - 1), without overflowing the product.
  return h == 1 ||
         static_cast<std::size_t>(stride) <= (size - row) / static_cast<std::size_t>(h - 1);
}

}  // namespace

Tiler::Tiler(int quality) : Tiler(quality, processPool(), [] { return newTurboJpegEncoder(); }) {}

Tiler::Tiler(int quality, WorkerPool& pool, JpegEncoderFactory encoders)
    : quality_(quality),
      pool_(pool),
      newEncoder_(std::move(encoders)),
      encoders_(static_cast<std::size_t>(pool.workers())),
      hashers_(static_cast<std::size_t>(pool.workers())) {}

Tiler::~Tiler() = default;

std::unique_ptr<Tiler> newTiler(int quality) { return std::make_unique<Tiler>(quality); }

void Tiler::setLevel(int quality, bool half) {
  quality_ = quality;
  half_ = half;
}

base::Result<protocol::ByteBuffer> Tiler::frame(std::span<const std::uint8_t> buf,
                                                std::ptrdiff_t stride, int w, int h, bool full) {
  if (!validDimensions(buf.size(), stride, w, h)) {
    return base::Fail(captureError(kInvalidDimensions));
  }
  const std::uint8_t* picture = buf.data();
  if (half_ && w > 1 && h > 1) {
    picture = halve(picture, stride, w, h);
    w /= 2;
    h /= 2;
    stride = std::ptrdiff_t{4} * w;
  }
  if (w != w_ || h != h_) {
    resize(w, h);
    full = true;
  }
  scan(picture, stride, full);
  if (bands_.empty()) return protocol::ByteBuffer{};

  base::Error err = encodeBands(picture, stride);
  protocol::ByteBuffer out;
  if (!err) {
    err = protocol::AppendFrame(out, static_cast<std::uint16_t>(w_), static_cast<std::uint16_t>(h_),
                                collectTiles());
  }
  if (err) {
    // The new hashes are stored already: without this the tiles of the lost frame would count
    // as sent and stay stale on the viewer.
    for (const Band& band : bands_) markUnsent(band.from, band.to, band.y0 / kTileSide);
    return base::Fail(err);
  }
  return out;
}

const std::uint8_t* Tiler::halve(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h) {
  const int dw = w / 2, dh = h / 2;
  const std::size_t bytes =
      std::size_t{4} * static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh);
  if (scratch_.capacity() >= bytes) {
    scratch_.resize(bytes);
  } else {
    std::vector<std::uint8_t>(bytes).swap(scratch_);
  }
  const HalveRowsFn rows = halveBestPath().Rows->Rows;
  std::uint8_t* dst = scratch_.data();
  const std::vector<RowRange> chunks = nv12Chunks(dh, pool_.workers());
  pool_.run(static_cast<int>(chunks.size()), [&](int i, int) {
    rows(src, stride, dst, dw, chunks[static_cast<std::size_t>(i)].Begin,
         chunks[static_cast<std::size_t>(i)].End);
  });
  return dst;
}

void Tiler::resize(int w, int h) {
  w_ = w;
  h_ = h;
  tilesX_ = (w + kTileSide - 1) / kTileSide;
  tilesY_ = (h + kTileSide - 1) / kTileSide;
  hashes_.assign(static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_), 0);
}

void Tiler::scan(const std::uint8_t* picture, std::ptrdiff_t stride, bool full) {
  // The hashes are the bulk of an unchanged frame. One job per group of neighbouring tiles of a
  // tile row, which a hasher reads row by row in address order: whole tile rows on one worker,
  // enough groups for every worker to get several jobs on more.
  const std::uint64_t seed = tileHashSeed();
  const int wanted = std::clamp(kHashJobsPerWorker * pool_.workers() / tilesY_, 1, tilesX_);
  const int per = (tilesX_ + wanted - 1) / wanted;
  const int groups = (tilesX_ + per - 1) / per;
  fresh_.resize(hashes_.size());
  pool_.run(tilesY_ * groups, [&](int i, int slot) {
    const int j = i / groups, k = per * (i % groups);
    const int x = kTileSide * k, y = kTileSide * j;
    hashers_[static_cast<std::size_t>(slot)].hashColumns(
        picture, stride, x, y, std::min(w_, x + kTileSide * per) - x, std::min(kTileSide, h_ - y),
        kTileSide, seed, &fresh_[static_cast<std::size_t>(j * tilesX_ + k)]);
  });
  changed_.resize(hashes_.size());
  for (std::size_t at = 0; at < hashes_.size(); ++at)
    changed_[at] = full || fresh_[at] != hashes_[at];
  hashes_.swap(fresh_);

  // Runs of 1 to kMaxRunTiles changed tiles; the column past the last one closes a run.
  bands_.clear();
  for (int j = 0; j < tilesY_; ++j) {
    const int y0 = kTileSide * j;
    const int th = std::min(kTileSide, h_ - y0);
    int open = -1;
    for (int k = 0; k <= tilesX_; ++k) {
      const bool changed = k < tilesX_ && changed_[static_cast<std::size_t>(j * tilesX_ + k)];
      if (open >= 0 && (!changed || k - open == kMaxRunTiles)) {
        bands_.push_back(Band{open, k, y0, th});
        open = -1;
      }
      if (changed && open < 0) open = k;
    }
  }
}

base::Error Tiler::encodeBands(const std::uint8_t* picture, std::ptrdiff_t stride) {
  if (results_.size() < bands_.size()) results_.resize(bands_.size());
  pool_.run(static_cast<int>(bands_.size()), [&](int b, int slot) {
    BandResult& result = results_[static_cast<std::size_t>(b)];
    result.used = 0;
    result.err = {};
    std::unique_ptr<JpegEncoder>& encoder = encoders_[static_cast<std::size_t>(slot)];
    if (!encoder) {
      auto made = newEncoder_();
      if (!made) {
        result.err = made.error();
        return;
      }
      encoder = std::move(*made);
    }
    const Band& band = bands_[static_cast<std::size_t>(b)];
    encodeRun(picture, stride, *encoder, band.from, band.to, band.y0, band.th, result);
  });
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    if (results_[b].err) return results_[b].err;
  }
  return {};
}

std::vector<protocol::Tile> Tiler::collectTiles() const {
  std::vector<protocol::Tile> tiles;
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    const BandResult& result = results_[b];
    for (std::size_t i = 0; i < result.used; ++i) {
      const BandResult::Piece& p = result.pieces[i];
      tiles.push_back(
          protocol::Tile{static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y),
                         static_cast<std::uint16_t>(p.w), static_cast<std::uint16_t>(p.h), p.jpeg});
    }
  }
  return tiles;
}

void Tiler::encodeRun(const std::uint8_t* picture, std::ptrdiff_t stride, JpegEncoder& encoder,
                      int from, int to, int y0, int th, BandResult& out) const {
  const int x = kTileSide * from;
  const int width = std::min(w_, kTileSide * to) - x;
  if (out.pieces.size() <= out.used) out.pieces.emplace_back();
  BandResult::Piece& piece = out.pieces[out.used];
  if (base::Error err = encoder.encode(picture + y0 * stride + std::ptrdiff_t{4} * x, stride, width,
                                       th, quality_, piece.jpeg)) {
    out.err = err;
    return;
  }
  if (piece.jpeg.size() > kMaxRunJpeg && to - from > 1) {
    const int mid = (from + to) / 2;
    encodeRun(picture, stride, encoder, from, mid, y0, th, out);
    if (!out.err) encodeRun(picture, stride, encoder, mid, to, y0, th, out);
    return;
  }
  piece.x = x;
  piece.y = y0;
  piece.w = width;
  piece.h = th;
  ++out.used;
}

void Tiler::markUnsent(int from, int to, int row) {
  for (int k = from; k < to; ++k) hashes_[static_cast<std::size_t>(row * tilesX_ + k)] ^= 1;
}

protocol::ByteBuffer Tiler::empty() const {
  protocol::ByteBuffer out;
  if (w_ == 0 || h_ == 0) return out;
  (void)protocol::AppendFrame(out, static_cast<std::uint16_t>(w_), static_cast<std::uint16_t>(h_),
                              {});
  return out;
}

void Tiler::forget(protocol::ByteView frame) {
  auto parsed = protocol::ParseFrame(frame);
  if (!parsed || parsed->width != w_ || parsed->height != h_) return;
  for (const protocol::Tile& tile : parsed->tiles) {
    for (int x = tile.x; x < tile.x + tile.w; x += kTileSide) {
      const std::int64_t index = std::int64_t{tile.y / kTileSide} * tilesX_ + x / kTileSide;
      if (index >= 0 && index < static_cast<std::int64_t>(hashes_.size())) {
        hashes_[static_cast<std::size_t>(index)] ^= 1;
      }
    }
  }
}

}  // namespace vls::session
