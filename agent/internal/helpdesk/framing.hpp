// Framing of the tray link: each frame is a 4-byte big-endian length N (1 to 2 MiB) followed by
// N bytes of compact JSON, one `Frame` (frames.hpp).
//
// The link itself (a named pipe on Windows) is reached through two plain functions so that any
// byte stream can carry frames: the pipe's two ends, a socket, or a buffer in a test.
//
// Neither function keeps state. On each end of a link exactly one task writes (draining its queue
// of frames) and one task reads, so frames never interleave: each frame goes out in one write.
// Both ends stop reading at the first error of ReadFrame, a malformed frame included, and close
// the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "agent/internal/helpdesk/frames.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::helpdesk {

// Reads at most `buffer.size()` bytes into `buffer`, blocking until at least one is there: the
// count read (1 or more), 0 at the end of the stream, or the stream's error. May return fewer
// bytes than asked.
using ByteReader = std::function<base::Result<size_t>(std::span<char> buffer)>;
// Writes all of `bytes` in one operation; an error means the link is lost.
using ByteWriter = std::function<base::Error(std::string_view bytes)>;

// The largest body a frame may have: 2 MiB.
inline constexpr uint32_t kMaxFrameBytes = 2u * 1024 * 1024;

// WriteFrame: the body would be longer than kMaxFrameBytes; nothing was written.
inline const base::Error ErrFrameTooLarge = base::New("trame trop grande");
// ReadFrame: the stream ended cleanly, before the first byte of a frame (the peer closed).
inline const base::Error ErrLinkEnded = base::New("liaison terminée");
// ReadFrame: the stream ended inside a frame's length or body.
inline const base::Error ErrFrameCut = base::New("trame interrompue");

// Encodes `frame` as compact JSON and writes the length and the body with one call of `write`.
// Errors: an encoding error (a time outside the years 0 to 9999), ErrFrameTooLarge (nothing
// written), or the write's error as it is.
base::Error WriteFrame(const ByteWriter& write, const Frame& frame);

// Reads one frame: exactly 4 bytes of length N, then exactly N bytes decoded into a fresh Frame.
// A length of 0 or above kMaxFrameBytes is refused with "trame de N octets refusée" before any
// byte of a body is read; the body's room grows as its bytes arrive. Other errors: ErrLinkEnded,
// ErrFrameCut, the reader's own error, or the JSON decoder's error. Nothing of a frame is returned
// on error.
base::Result<Frame> ReadFrame(const ByteReader& read);

}  // namespace vls::helpdesk
