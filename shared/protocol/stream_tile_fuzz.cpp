// Tile frames from outside: parsing never reads past the input, and a frame that parses is
// written back to the very same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/protocol/stream_tile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  const ByteView input(data, size);
  auto frame = ParseFrame(input);
  if (!frame) return 0;
  ByteBuffer again;
  if (AppendFrame(again, frame->width, frame->height, frame->tiles)) std::abort();
  if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) std::abort();
  return 0;
}
