// File chunks (kind 2): the binary messages that carry a transfer's content.
//
//   offset 0  kind, 2
//          1  the transfer identifier, 36 bytes of ASCII text
//         37  0 to 49,152 bytes: the next piece of the file
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::protocol {

inline constexpr std::size_t kFileChunkHeaderSize = 37;
inline constexpr std::size_t kMaxFileChunkContent = 49152;

struct FileChunk {
  std::string id;    // the transfer identifier
  ByteView content;  // a view into the parsed message
};

// Reads a file chunk: 37 to 49,189 bytes, kind 2, a valid transfer identifier. Any fault gives
// "trame de fichier invalide".
base::Result<FileChunk> ParseFileChunk(ByteView data);

// Appends a file chunk to `out`. Fails with "trame de fichier invalide", leaving `out` as it
// was, when `id` is not a transfer identifier or `content` is longer than 49,152 bytes: the
// viewer would refuse such a chunk, and a short identifier would shift the content.
base::Error AppendFileChunk(ByteBuffer& out, std::string_view id, ByteView content);

}  // namespace vls::protocol
