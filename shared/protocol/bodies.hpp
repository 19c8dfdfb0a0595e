// The JSON bodies that go with the typed codes: the installation-code resolution of the setup
// wizard and the join call and control messages of a one-off assistance. Plain values described
// for base/json (ordinary decoding: unknown members ignored, names matched without regard to
// case); copy them freely and use them from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vls::protocol {

// The body of the installation-code resolution: {"code": the normalised 12 characters}.
struct SetupCodeResolveRequest {
  std::string code;

  friend bool operator==(const SetupCodeResolveRequest&, const SetupCodeResolveRequest&) = default;
};
constexpr auto DescribeJson(base::json::Tag<SetupCodeResolveRequest>) {
  namespace json = base::json;
  using R = SetupCodeResolveRequest;
  return json::Record<R>("SetupCodeResolveRequest", json::Member("code", &R::code));
}

// Its answer: whether the code is bound to a customer, and to which organization and site.
struct SetupCodeResolveResponse {
  bool bound = false;
  std::string organization_name;
  std::string site_name;

  friend bool operator==(const SetupCodeResolveResponse&,
                         const SetupCodeResolveResponse&) = default;
};
constexpr auto DescribeJson(base::json::Tag<SetupCodeResolveResponse>) {
  namespace json = base::json;
  using R = SetupCodeResolveResponse;
  return json::Record<R>("SetupCodeResolveResponse", json::Member("bound", &R::bound),
                         json::Member("organization_name", &R::organization_name),
                         json::Member("site_name", &R::site_name));
}

// The body of the assistance join call; every member always written.
struct AssistedJoinRequest {
  std::string code;  // the normalised 6 digits
  std::string host;  // the computer's name
  std::string user;  // the user's name

  friend bool operator==(const AssistedJoinRequest&, const AssistedJoinRequest&) = default;
};
constexpr auto DescribeJson(base::json::Tag<AssistedJoinRequest>) {
  namespace json = base::json;
  using R = AssistedJoinRequest;
  return json::Record<R>("AssistedJoinRequest", json::Member("code", &R::code),
                         json::Member("host", &R::host), json::Member("user", &R::user));
}

// Its answer (status 200).
struct AssistedJoinResponse {
  std::string ticket;
  std::string technician;

  friend bool operator==(const AssistedJoinResponse&, const AssistedJoinResponse&) = default;
};
constexpr auto DescribeJson(base::json::Tag<AssistedJoinResponse>) {
  namespace json = base::json;
  using R = AssistedJoinResponse;
  return json::Record<R>("AssistedJoinResponse", json::Member("ticket", &R::ticket),
                         json::Member("technician", &R::technician));
}

// A message of the assistance control connection, told apart by `t` ("ping", "offer",
// "close", "decision"); `t` is always written, the other members only when not empty or zero.
struct AssistedMessage {
  std::string t;
  std::string session_id;
  std::string technician;
  std::vector<std::string> capabilities;
  std::string stream_token;
  std::int64_t consent_timeout_seconds = 0;
  std::string decision;  // "accepted", "declined", "timeout" or "failed"
  std::string reason;

  friend bool operator==(const AssistedMessage&, const AssistedMessage&) = default;
};
constexpr auto DescribeJson(base::json::Tag<AssistedMessage>) {
  namespace json = base::json;
  using M = AssistedMessage;
  return json::Record<M>(
      "AssistedMessage", json::Member("t", &M::t),
      json::Member("session_id", &M::session_id, json::kOmitEmpty),
      json::Member("technician", &M::technician, json::kOmitEmpty),
      json::Member("capabilities", &M::capabilities, json::kOmitEmpty),
      json::Member("stream_token", &M::stream_token, json::kOmitEmpty),
      json::Member("consent_timeout_seconds", &M::consent_timeout_seconds, json::kOmitEmpty),
      json::Member("decision", &M::decision, json::kOmitEmpty),
      json::Member("reason", &M::reason, json::kOmitEmpty));
}

}  // namespace vls::protocol
