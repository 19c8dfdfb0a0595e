// Bytes of the binary session-stream messages: the kind byte that starts each one, and the
// little-endian unsigned integers of their layouts.
//
// Binary messages are read as `ByteView` (a view of bytes that the caller owns and keeps
// unchanged while it uses what a parser returned) and written by appending to a `ByteBuffer`.
// Every function here is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vls::protocol {

using ByteView = std::span<const std::uint8_t>;
using ByteBuffer = std::vector<std::uint8_t>;

// The kind byte at the start of every binary message of the stream.
inline constexpr std::uint8_t kTileFrameKind = 1;
inline constexpr std::uint8_t kFileChunkKind = 2;
inline constexpr std::uint8_t kVideoFrameKind = 3;

// The first byte of a binary message, 0 for an empty one.
constexpr std::uint8_t FrameType(ByteView frame) { return frame.empty() ? 0 : frame[0]; }

// A text held in a std::string or std::string_view, seen as bytes (no copy).
inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace detail {

// Little-endian reads at `at`; the caller has checked that the bytes are there.
constexpr std::uint16_t ReadU16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
constexpr std::uint32_t ReadU32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline void AppendU16(ByteBuffer& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void AppendU32(ByteBuffer& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void AppendBytes(ByteBuffer& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Overwrites the 16-bit value at `at`, which the buffer already holds.
inline void PutU16(ByteBuffer& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace detail
}  // namespace vls::protocol
