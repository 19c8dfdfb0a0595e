/*
 * Writes and reads the frames of the secure worker's pipe: a five-byte header, then the payload.
 * Sizes are checked before anything is written and before any payload is read, so a refused frame
 * costs at most its header.
 */
#include "agent/internal/session/secure/secure_frames.hpp"

#include <array>

#include "agent/internal/logging/writer.hpp"
#include "agent/internal/session/pipes/declared_read.hpp"

namespace vls::session {

const base::Error errSecureTooLarge = base::New("secure message too large");
const base::Error errSecureMessage = base::New("invalid secure message");
const base::Error errSecurePayload = base::New("invalid secure payload");
const base::Error errSecurePayloadSuffix = base::New("invalid secure payload suffix");

namespace detail {
// Meant for a payload whose first value has already decoded: the whole text can then be invalid
// JSON only because of what follows, as in {"op":"status"}{}.
bool hasSecondValue(std::string_view payload) { return !base::json::Valid(payload); }
}  // namespace detail

base::Error secureWriteAll(SecureConn& w, std::string_view data) {
  while (!data.empty()) {
    base::Result<size_t> n = w.Write(data);
    if (!n) return n.error();
    // A count of 0 would repeat this loop forever, and one above the remaining size would break
    // remove_prefix's precondition.
    if (*n == 0 || *n > data.size()) return logging::ErrShortWrite;
    data.remove_prefix(*n);
  }
  return {};
}

base::Error writeSecureFrame(SecureConn& w, char type, std::string_view payload, uint32_t limit) {
  if (payload.size() > limit) return errSecureTooLarge;
  // The check above keeps the size within a uint32_t, so the cast loses nothing.
  const auto length = static_cast<uint32_t>(payload.size());
  const std::array<char, secure_frame::kHeaderSize> header = {
      type, static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
      static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  if (base::Error err = secureWriteAll(w, std::string_view(header.data(), header.size()))) {
    return err;
  }
  return secureWriteAll(w, payload);
}

base::Result<std::string> readSecureFrame(SecureConn& r, char type, uint32_t limit) {
  std::array<char, secure_frame::kHeaderSize> header{};
  if (base::Error err = readFull(r, header)) return base::Fail(err);
  uint32_t length = 0;
  // Goes from the highest byte down: 0F 00 00 00 gives 15. The cast to uint8_t keeps bytes from
  // 0x80 up from being sign-extended.
  for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<uint8_t>(header[i]);
  if (header[0] != type || length == 0 || length > limit) return base::Fail(errSecureMessage);
  return readDeclared(r, length);
}

}  // namespace vls::session
