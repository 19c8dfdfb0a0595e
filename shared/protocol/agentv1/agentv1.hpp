// The agent's gateway protocol: the types generated from velisto/agent/v1/agent.proto, reachable
// as vls::agentv1::Envelope and so on, and the few operations the agent needs beyond the
// generated accessors.
//
// Reading through an absent sub-message is always safe with the generated accessors:
// `env.hello_ack().device().display_name()` gives "" when there is no body, no `device` or no
// name, and never fails. `GetAllowUnattended` below gives the same guarantee to code that holds a
// possibly absent LocalFloor by pointer.
//
// Every function here is stateless and may be called from any thread; a message may be read
// (encoded) by several threads at once but not changed while another thread reads it, as with the
// runtime's own const methods. Failures are returned, never thrown.
#pragma once

#include <fmt/format.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "velisto/agent/v1/agent.pb.h"

namespace vls::agentv1 {

using namespace ::velisto::agent::v1;

// --- Binary encoding ---------------------------------------------------------------------------

// The binary encoding of `msg`, as sent on the gateway WebSocket. Fails when a string field holds
// text that is not valid UTF-8 (the peer would refuse the whole message) or when the message is
// larger than the encoding allows (2 GiB).
base::Result<std::string> Encode(const google::protobuf::Message& msg);

// Like Encode, in the runtime's deterministic mode: equal messages (same field values, repeated
// fields in the same order) give byte-identical encodings whatever the insertion order of their
// map entries. This is the form that is hashed (the inventory's sha256); it is only stable
// within one schema and one runtime version, so never compare it across builds.
base::Result<std::string> EncodeDeterministic(const google::protobuf::Message& msg);

// Decodes `bytes` into `out`, replacing what it held. Bytes that are not a valid encoding of
// `out`'s type (including invalid UTF-8 in a string field) fail, and `out` is left cleared.
// Fields whose number the schema does not know are kept aside as unknown fields, so a body
// member of a newer gateway decodes to an Envelope with no body; when several members of a oneof
// are on the wire, the last one is kept.
base::Error Decode(std::string_view bytes, google::protobuf::Message& out);

template <typename M>
requires std::is_base_of_v<google::protobuf::Message, M> base::Result<M> Decode(
    std::string_view bytes) {
  M msg;
  if (base::Error err = Decode(bytes, msg)) return base::Fail(err);
  return msg;
}

// --- Canonical JSON ----------------------------------------------------------------------------

// The canonical proto3 JSON of `msg`, compact: lower camel case member names, fields at their zero
// value left out, enums by name (an unlisted number as that number), 64-bit integers as strings,
// Timestamps as RFC 3339 texts in UTC, bytes in base64. Fails on invalid UTF-8 in a string field
// and on a Timestamp outside years 1 to 9999.
base::Result<std::string> EncodeJSON(const google::protobuf::Message& msg);

// Decodes canonical JSON into `out`, replacing what it held. Strict: a member that the message
// does not define, an unknown enum name, a value of the wrong type or bad syntax fail, and `out`
// is left cleared. Both the lower camel case and the original field names are accepted, as the
// mapping requires.
base::Error DecodeJSON(std::string_view json, google::protobuf::Message& out);

template <typename M>
requires std::is_base_of_v<google::protobuf::Message, M> base::Result<M> DecodeJSON(
    std::string_view json) {
  M msg;
  if (base::Error err = DecodeJSON(json, msg)) return base::Fail(err);
  return msg;
}

// --- Field access ------------------------------------------------------------------------------

// The floor's allow_unattended switch; false when `floor` is null (no floor read).
bool GetAllowUnattended(const LocalFloor* floor);

// --- Enum names, for logs ----------------------------------------------------------------------

// The name of the value `number` of `type` ("ERROR_CODE_RATE_LIMITED"), or its decimal digits
// ("42", "-3") when the enum does not list it: enums are open, so a newer peer's values arrive
// and must still be printable.
std::string EnumValueName(const google::protobuf::EnumDescriptor& type, int number);

// `String(status)` for any generated enum: its value's name, or its number in decimal.
template <typename E>
requires google::protobuf::is_proto_enum<E>::value std::string String(E value) {
  return EnumValueName(*google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

}  // namespace vls::agentv1

// Generated enums format by name in fmt (and so in logs): fmt::format("{}", code) gives
// "ERROR_CODE_INTERNAL", or the number for a value the enum does not list.
template <typename E>
struct fmt::formatter<E, char, std::enable_if_t<google::protobuf::is_proto_enum<E>::value>>
    : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(E value, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(vls::agentv1::String(value), ctx);
  }
};
