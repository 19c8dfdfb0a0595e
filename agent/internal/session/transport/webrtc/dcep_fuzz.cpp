// libFuzzer target: DATA_CHANNEL_OPEN over any bytes. Built only with VLS_FUZZ.
//
// Properties: a message read, encoded again, gives back the bytes it was read from (what follows
// its protocol is not part of it); a refused one is shorter than its header says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/internal/session/transport/webrtc/dcep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vls::session::webrtc;
  const std::span<const uint8_t> input(data, size);
  auto open = ParseOpen(input);
  if (!open) {
    if (size >= 12 && data[0] == kMessageOpen &&
        size >= 12 + size_t(data[8] << 8 | data[9]) + size_t(data[10] << 8 | data[11])) {
      __builtin_trap();
    }
    return 0;
  }
  const auto again = EncodeOpen(*open);
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  if (open->limited_retransmits() && open->limited_lifetime()) __builtin_trap();
  return 0;
}
