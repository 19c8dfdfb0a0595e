// Baseline JPEG encoding of a rectangle of a 32-bit BGRX picture, read in place.
//
// Threads: one encoder is used by one thread at a time; distinct encoders may run at once (the
// tiler keeps one per worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::session {

class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // Encodes the w x h pixels at `pixels` (`stride` bytes from one row to the next; byte 0 blue,
  // 1 green, 2 red, byte 3 ignored) as a baseline JPEG at `quality` (1..100 on the standard
  // quantisation tables) and puts the image in `out`, replacing what it held. On an error `out`
  // is unspecified.
  virtual base::Error encode(const std::uint8_t* pixels, std::ptrdiff_t stride, int w, int h,
                             int quality, protocol::ByteBuffer& out) = 0;
};

// Makes one encoder; each worker of a tiler gets its own.
using JpegEncoderFactory = std::function<base::Result<std::unique_ptr<JpegEncoder>>()>;

// An encoder on TurboJPEG with 4:2:0 chroma subsampling. Its output buffer is kept and grown
// between images, so that encoding allocates only the returned bytes.
base::Result<std::unique_ptr<JpegEncoder>> newTurboJpegEncoder();

}  // namespace vls::session
