#include "agent/internal/helpdesk/framing.hpp"

#include <algorithm>
#include <string>

#include "base/json.hpp"

namespace vls::helpdesk {
namespace {

constexpr size_t kHeaderBytes = 4;
// The body grows by this much at a time, so that a length alone costs no more than this: a
// peer that declares 2 MiB and stops has not made us hold 2 MiB.
constexpr size_t kBodyStepBytes = 64 * 1024;

// Fills `buffer` completely. `started` tells whether bytes of this frame were read before, so
// that an end of stream at a frame boundary is told apart from one inside a frame.
base::Error readFull(const ByteReader& read, std::span<char> buffer, bool started) {
  size_t done = 0;
  while (done < buffer.size()) {
    base::Result<size_t> n = read(buffer.subspan(done));
    if (!n) return n.error();
    if (*n == 0) return (done == 0 && !started) ? ErrLinkEnded : ErrFrameCut;
    done += std::min(*n, buffer.size() - done);
  }
  return base::Error();
}

}  // namespace

base::Error WriteFrame(const ByteWriter& write, const Frame& frame) {
  base::Result<std::string> body = base::json::Marshal(frame);
  if (!body) return body.error();
  if (body->size() > kMaxFrameBytes) return ErrFrameTooLarge;
  const auto n = static_cast<uint32_t>(body->size());
  std::string message;
  message.reserve(kHeaderBytes + body->size());
  message.push_back(static_cast<char>(n >> 24));
  message.push_back(static_cast<char>(n >> 16));
  message.push_back(static_cast<char>(n >> 8));
  message.push_back(static_cast<char>(n));
  message += *body;
  return write(message);
}

base::Result<Frame> ReadFrame(const ByteReader& read) {
  char header[kHeaderBytes];
  if (base::Error err = readFull(read, header, /*started=*/false)) return base::Fail(err);
  const uint32_t n = (uint32_t{static_cast<unsigned char>(header[0])} << 24) |
                     (uint32_t{static_cast<unsigned char>(header[1])} << 16) |
                     (uint32_t{static_cast<unsigned char>(header[2])} << 8) |
                     uint32_t{static_cast<unsigned char>(header[3])};
  if (n == 0 || n > kMaxFrameBytes) {
    return base::Fail(base::Errorf("trame de {} octets refusée", n));
  }
  std::string body;
  while (body.size() < n) {
    const size_t had = body.size();
    body.resize(had + std::min<size_t>(kBodyStepBytes, n - had));
    if (base::Error err = readFull(read, std::span(body).subspan(had), /*started=*/true)) {
      return base::Fail(err);
    }
  }
  base::Result<Frame> frame = base::json::Unmarshal<Frame>(body);
  if (!frame) return base::Fail(frame.error());
  return frame;
}

}  // namespace vls::helpdesk
