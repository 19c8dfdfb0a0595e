// The framing of the secure worker's pipe: one type byte ("c", "q" or "r"), the payload length
// as an unsigned 32-bit little-endian count from 1 to the type's limit, then the payload, the
// UTF-8 JSON text of exactly one value. Nothing travels between frames.
//
//   "c"  service, once, first: the SecureConfig          at most 4096 bytes
//   "q"  service, one per call: a SecureRequest           at most 4096 bytes
//   "r"  worker, one for "c" then one per "q": a SecureResponse   at most 16 MiB
//
// Writers produce compact JSON with the members in their declared order, the empty ones left
// out where the record says so. Readers refuse unknown members (also inside the input event),
// refuse a second value after the first (white space may follow it), and take a missing member
// as the empty value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vls::session {

namespace secure_frame {
inline constexpr char kConfig = 'c';
inline constexpr char kRequest = 'q';
inline constexpr char kResponse = 'r';
inline constexpr uint32_t kConfigLimit = 4096;
inline constexpr uint32_t kRequestLimit = 4096;
inline constexpr uint32_t kResponseLimit = 16u << 20;
inline constexpr size_t kHeaderSize = 5;
}  // namespace secure_frame

using SecureDeadline = std::optional<std::chrono::steady_clock::time_point>;

// The pipe as both ends of the secure worker see it.
//
// Thread rules: one thread reads or writes at a time (each end runs one call at a time); Close
// may come from any thread at any moment and makes a blocked Read or Write fail at once.
class SecureConn {
 public:
  virtual ~SecureConn() = default;
  // Ends the connection; later calls fail. Any number of times; the first one's error counts.
  virtual base::Error Close() = 0;
  // Reads what is there, up to buffer.size() bytes, waiting for at least one.
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  // One deadline for the reads and the writes that start after it; nullopt removes it.
  virtual base::Error SetDeadline(SecureDeadline deadline) = 0;
  // Writes some of `data` and tells how much; an error when it could write nothing.
  virtual base::Result<size_t> Write(std::string_view data) = 0;
};

extern const base::Error errSecureTooLarge;       // "secure message too large"
extern const base::Error errSecureMessage;        // "invalid secure message"
extern const base::Error errSecurePayload;        // "invalid secure payload"
extern const base::Error errSecurePayloadSuffix;  // "invalid secure payload suffix"

// Writes every byte of `data`, again and again: a write's error ends it with that error; a
// write that reports no byte, or more than it was given, ends it with logging::ErrShortWrite.
base::Error secureWriteAll(SecureConn& w, std::string_view data);

// One frame of `type` around `payload`: errSecureTooLarge, with nothing written, when the
// payload is longer than `limit`.
base::Error writeSecureFrame(SecureConn& w, char type, std::string_view payload, uint32_t limit);

// The payload of one frame of `type`: a read's error unchanged; errSecureMessage for another
// type byte or a length of 0 or above `limit`, with nothing more read.
base::Result<std::string> readSecureFrame(SecureConn& r, char type, uint32_t limit);

// Fills `out` from the payload of one frame: errSecurePayload when the first value is not JSON
// or does not fit the record (an unknown member included), errSecurePayloadSuffix when anything
// but white space follows it.
template <typename T>
base::Error decodeSecurePayload(std::string_view payload, T& out);

// The value's compact JSON, framed.
template <typename T>
base::Error writeSecureJSON(SecureConn& w, char type, const T& value, uint32_t limit) {
  base::Result<std::string> text = base::json::Marshal(value);
  if (!text) return text.error();
  return writeSecureFrame(w, type, *text, limit);
}

// One frame's record.
template <typename T>
base::Error readSecureJSON(SecureConn& r, char type, T& value, uint32_t limit) {
  base::Result<std::string> payload = readSecureFrame(r, type, limit);
  if (!payload) return payload.error();
  return decodeSecurePayload(*payload, value);
}

namespace detail {
// Whether the text holds anything but white space after its first value.
bool hasSecondValue(std::string_view payload);
}  // namespace detail

template <typename T>
base::Error decodeSecurePayload(std::string_view payload, T& out) {
  const base::json::DecodeOptions options{.disallow_unknown_fields = true,
                                          .first_value_only = true};
  T decoded{};
  if (base::json::Unmarshal(payload, decoded, options)) return errSecurePayload;
  if (detail::hasSecondValue(payload)) return errSecurePayloadSuffix;
  out = std::move(decoded);
  return {};
}

}  // namespace vls::session
