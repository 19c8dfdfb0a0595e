/*
 * Frames messages on a pipe end and takes them apart again. Reading decodes the header, checks the
 * length, then lets readDeclaredInto fill the payload; writing sends header and payload
 * separately, which is why writers that share an end need the lock of lockedWriter around both.
 */
#include "agent/internal/session/pipes/helper_messages.hpp"

#include <array>

#include "agent/internal/session/pipes/declared_read.hpp"

namespace vls::session {

const base::Error errHelperFrameTooLarge = base::New("trame helper trop grande");

base::Error writeMsg(platform::PipeEnd& stream, char kind, std::string_view payload) {
  const auto length = static_cast<uint32_t>(payload.size());
  // Lowest byte first: a payload of 100000 bytes (0x186A0) gives A0 86 01 00 after the kind.
  const std::array<char, kHelperHeaderSize> header = {
      kind, static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
      static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  if (base::Error err = stream.Write(std::string_view(header.data(), header.size()))) return err;
  if (payload.empty()) return {};
  return stream.Write(payload);
}

base::Result<helperMsg> readMsg(platform::PipeEnd& stream) {
  helperMsg msg;
  if (base::Error err = readMsgInto(stream, msg)) return base::Fail(err);
  return msg;
}

base::Error readMsgInto(platform::PipeEnd& stream, helperMsg& msg) {
  std::array<char, kHelperHeaderSize> header{};
  if (base::Error err = readFull(stream, header)) return err;
  uint32_t length = 0;
  // Starts at the highest byte, header[4]. The cast keeps a byte such as A0 from being
  // sign-extended where char is signed.
  for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<uint8_t>(header[i]);
  if (length > kMaxHelperPayload) return errHelperFrameTooLarge;
  msg.kind = header[0];
  return readDeclaredInto(stream, length, msg.payload);
}

base::Error lockedWriter::write(char kind, std::string_view payload) {
  std::lock_guard lock(mu_);
  return writeMsg(stream_, kind, payload);
}

base::Error lockedWriter::writeTimed(char kind, std::string_view payload,
                                     std::chrono::nanoseconds timeout) {
  std::lock_guard lock(mu_);
  // Taken once the lock is held, so waiting for another writer does not use up the timeout.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  if (base::Error err = stream_.SetWriteDeadline(deadline)) return err;
  // The error is held back so that the deadline is cleared after a failed write too.
  base::Error err = writeMsg(stream_, kind, payload);
  (void)stream_.SetWriteDeadline(std::nullopt);
  return err;
}

}  // namespace vls::session
