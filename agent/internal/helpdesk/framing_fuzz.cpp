// Fuzz target: ReadFrame over arbitrary bytes, fed in pieces of varying size. What it accepts
// had a length of 1 to 2 MiB matching the bytes it consumed, and writes and reads back as the
// same frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "agent/internal/helpdesk/framing.hpp"

namespace {

using namespace vls;
using namespace vls::helpdesk;

void Require(bool ok) {
  if (!ok) std::abort();
}

// A reader over `data` that hands out at most `piece` bytes per call.
struct PieceReader {
  std::string_view data;
  size_t piece;
  size_t offset = 0;
  base::Result<size_t> operator()(std::span<char> buffer) {
    const size_t n = std::min({buffer.size(), piece, data.size() - offset});
    std::memcpy(buffer.data(), data.data() + offset, n);
    offset += n;
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + bytes[0] % 7;
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  PieceReader in{data, piece};
  base::Result<Frame> frame = ReadFrame(std::ref(in));
  if (!frame) return 0;
  Require(data.size() >= 4);
  const uint32_t length = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                          (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
  Require(length >= 1 && length <= kMaxFrameBytes);
  Require(in.offset == 4 + size_t(length));

  std::string written;
  base::Error err = WriteFrame(
      [&written](std::string_view b) {
        written.append(b);
        return base::Error{};
      },
      *frame);
  if (err) return 0;  // a decoded time the encoder cannot write (outside the years 0 to 9999)
  PieceReader again{written, written.size()};
  base::Result<Frame> back = ReadFrame(std::ref(again));
  Require(static_cast<bool>(back));
  Require(*back == *frame);
  Require(again.offset == written.size());
  return 0;
}
