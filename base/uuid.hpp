// UUIDs (RFC 4122): random version-4 identifiers and their text forms.
//
// The canonical text is 36 characters, lower case, with dashes after the 8th, 12th, 16th and
// 20th digits: "0f8fad5b-d9cb-469f-a165-70867728950e". Parsing accepts every usual form, digits
// of either case: the canonical one, with a "urn:uuid:" prefix (any case), between braces
// "{...}", and 32 digits without dashes. Pure apart from the random source; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::base {

class UUID {
 public:
  using Bytes = std::array<uint8_t, 16>;

  UUID() = default;  // the nil UUID, all zeros
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }
  bool IsNil() const { return *this == UUID(); }
  // The version number held in the identifier (4 for random ones).
  int Version() const { return bytes_[6] >> 4; }
  // The canonical text.
  std::string String() const;

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

// A new random UUID (version 4, RFC 4122 variant) from the cryptographic random source; the
// error is the random source's.
Result<UUID> NewRandomUUID();

// The canonical text of a new random UUID. The cryptographic random source does not fail on a
// working system; when it does, nothing sound can go on, so the process aborts with a message.
std::string NewUUID();

// Reads any of the text forms above. Errors: "invalid UUID length: N" for a text of another
// length, "invalid urn prefix: \"...\"" for a 45-character text without "urn:uuid:", and
// "invalid UUID format" for misplaced dashes, braces or a character that is not a hex digit.
Result<UUID> ParseUUID(std::string_view text);

}  // namespace vls::base
