// Video frames from outside: a frame that parses is written back to the very same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/protocol/stream_video.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  const ByteView input(data, size);
  auto frame = ParseVideoFrame(input);
  if (!frame) return 0;
  ByteBuffer again;
  AppendVideoFrame(again, *frame);
  if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) std::abort();
  return 0;
}
