// Cutting binary frames for the direct data channel, which carries messages of at most
// kDirectMessageMax bytes.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::protocol {

// The largest message that the direct data channel sends.
inline constexpr std::size_t kDirectMessageMax = 61440;

// Cuts `frame` into messages of at most `max` bytes (`max` must exceed 12; with a smaller one
// every frame longer than `max` fails):
//   - a frame of at most `max` bytes is returned unchanged as the only message, whatever its kind;
//   - a whole video frame becomes parts carrying consecutive slices of its payload, each with the
//     frame's header and its own part index and count; a frame that does not parse or is already
//     a part gives "trame vidéo invalide", and one that would need 256 parts or more (or a `max`
//     that leaves no room for payload) "trame vidéo trop grande pour le canal direct";
//   - any other frame is read as a tile frame (its parse errors are returned, so a long file
//     chunk gives "trame image invalide") and its tiles are distributed, in order, into complete
//     tile frames of the same size, each filled as far as `max` allows; a tile that cannot fit
//     in a message by itself gives "tuile trop grande pour le canal direct".
// The messages are copies; `frame` is not kept.
base::Result<std::vector<ByteBuffer>> SplitFrame(ByteView frame, std::size_t max);

}  // namespace vls::protocol
