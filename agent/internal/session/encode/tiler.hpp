// The tile encoder of one capturer: cuts each captured picture into 128 x 128 tiles, finds the
// tiles that changed since the last frame by a keyed hash of each (no copy of the previous
// picture is kept), and encodes runs of up to 8 neighbouring changed tiles of one tile row as
// one JPEG each, the runs in parallel on a worker pool. The result is a tile frame
// (shared/protocol/stream_tile.hpp). With `half` set the picture is first halved in both
// directions.
//
// Threads: no lock; one task at a time uses a tiler. Inside `frame` the workers only read the
// picture and write their own results; `frame` returns after all of them are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "agent/internal/session/encode/jpeg_encoder.hpp"
#include "agent/internal/session/encode/tile_hash.hpp"
#include "agent/internal/session/encode/worker_pool.hpp"
#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {

inline constexpr int kTileSide = 128;
// The most tiles one JPEG covers: a longer run of changed tiles is cut.
inline constexpr int kMaxRunTiles = 8;
// The largest JPEG of a run of several tiles: the direct channel's largest message less the
// frame header and one tile header, so that a frame split by whole tiles always fits. A run
// whose JPEG is longer is halved again and again; a single tile is sent whatever its size.
inline constexpr std::size_t kMaxRunJpeg = 61421;

// The text of the CaptureError of a picture whose size, stride or buffer does not hold up.
inline constexpr const char* kInvalidDimensions = "dimensions d'écran invalides";

class Tiler {
 public:
  // A tiler with that JPEG quality, full resolution and no picture yet, on the process pool
  // with TurboJPEG encoders.
  explicit Tiler(int quality);
  // The same on `pool` (which must outlive the tiler), with encoders made by `encoders`, one
  // per worker at its first band.
  Tiler(int quality, WorkerPool& pool, JpegEncoderFactory encoders);
  ~Tiler();
  Tiler(const Tiler&) = delete;
  Tiler& operator=(const Tiler&) = delete;

  // The JPEG quality and halving of the next frames: those of the flow controller's level.
  void setLevel(int quality, bool half);
  int quality() const { return quality_; }
  bool half() const { return half_; }

  // Encodes the changed tiles of the w x h BGRX picture in `buf` (`stride` bytes a row, rows
  // top down); `full` asks for every tile (a key frame). Returns:
  //   - the CaptureError kInvalidDimensions, changing nothing, when w or h is <= 0 or > 65,535,
  //     stride < 4 x w, or buf is shorter than 4 x w + stride x (h - 1);
  //   - no bytes when no tile changed, full is not set and the size is the last frame's;
  //   - else a new tile frame of the tiled size (halved when `half`) with the changed tiles:
  //     rows top to bottom, runs left to right, the pieces of a cut run left to right.
  // A size change (halving included) makes the frame full. A JPEG failure is returned as the
  // error with no frame, and the tiles of that frame count as unsent (as after `forget`), so
  // that the next frame encodes them again. The tiler keeps no reference to buf or the result.
  base::Result<protocol::ByteBuffer> frame(std::span<const std::uint8_t> buf, std::ptrdiff_t stride,
                                           int w, int h, bool full);

  // The 7-byte tile frame of the last size with no tiles; nothing before the first frame.
  protocol::ByteBuffer empty() const;

  // Marks every tile of `frame`, a tile frame of this tiler that could not be delivered, as
  // changed, so that the next `frame` encodes it again. Frames that do not parse or have
  // another size are ignored.
  void forget(protocol::ByteView frame);

  // Width and height of the last picture tiled (after halving); 0 before the first frame.
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  struct Band;
  struct BandResult;

  const std::uint8_t* halve(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h);
  void resize(int w, int h);
  void scan(const std::uint8_t* picture, std::ptrdiff_t stride, bool full);
  base::Error encodeBands(const std::uint8_t* picture, std::ptrdiff_t stride);
  void encodeRun(const std::uint8_t* picture, std::ptrdiff_t stride, JpegEncoder& encoder, int from,
                 int to, int y0, int th, BandResult& out) const;
  // The tiles of every band, in band order, viewing the results' JPEG buffers.
  std::vector<protocol::Tile> collectTiles() const;
  void markUnsent(int from, int to, int row);

  int w_ = 0, h_ = 0;
  int tilesX_ = 0, tilesY_ = 0;
  std::vector<std::uint64_t> hashes_;  // row-major, the hash of each tile as last sent
  std::vector<std::uint64_t> fresh_;   // the hashes of the frame being tiled, then swapped in
  int quality_;
  bool half_ = false;
  std::vector<std::uint8_t> scratch_;  // the halved picture, reused between frames

  WorkerPool& pool_;
  JpegEncoderFactory newEncoder_;
  std::vector<std::unique_ptr<JpegEncoder>> encoders_;  // one per worker slot, made at need
  std::vector<RectHasher> hashers_;                     // one per worker slot
  // Reused between frames: whether each tile changed, the runs and their results.
  std::vector<std::uint8_t> changed_;
  std::vector<Band> bands_;
  std::vector<BandResult> results_;
};

// A tiler on the process pool (as the capturer makes it).
std::unique_ptr<Tiler> newTiler(int quality);

}  // namespace vls::session
