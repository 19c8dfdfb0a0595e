// The three records of the secure worker's protocol, shared by the worker, the service's client
// and broker, and the session's desktop requests. Writers put the members in this order, compact,
// leaving out the empty ones marked so; readers refuse unknown members and a second value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

// The handshake: what the worker serves and shows in its banner.
struct SecureConfig {
  std::uint32_t session_id = 0;
  std::string technician_name;
  std::string device_name;
  bool control = false;
  friend bool operator==(const SecureConfig&, const SecureConfig&) = default;
};

// One operation for the worker: "status", "capture", "input", "release", "dinput", "drelease".
struct SecureRequest {
  std::string op;
  bool keyframe = false;
  std::int64_t level = 0;
  std::int64_t screen = 0;
  bool local_cursor = false;
  std::uint64_t epoch = 0;
  std::optional<protocol::InputMessage> input;
  std::vector<std::int64_t> area;  // x, y, width, height
};

// The worker's answer. `frame` travels as standard base64 with padding.
struct SecureResponse {
  bool active = false;
  base::json::Bytes frame;
  std::string cursor;
  std::uint64_t epoch = 0;
  bool terminated = false;
  std::string error;  // an error code: lower-case letters and underscores, at most 64 bytes
};

constexpr auto DescribeJson(base::json::Tag<SecureConfig>) {
  namespace json = base::json;
  return json::Record<SecureConfig>("SecureConfig",
                                    json::Member("session_id", &SecureConfig::session_id),
                                    json::Member("technician_name", &SecureConfig::technician_name),
                                    json::Member("device_name", &SecureConfig::device_name),
                                    json::Member("control", &SecureConfig::control));
}

constexpr auto DescribeJson(base::json::Tag<SecureRequest>) {
  namespace json = base::json;
  return json::Record<SecureRequest>(
      "SecureRequest", json::Member("op", &SecureRequest::op),
      json::Member("keyframe", &SecureRequest::keyframe, json::kOmitEmpty),
      json::Member("level", &SecureRequest::level, json::kOmitEmpty),
      json::Member("screen", &SecureRequest::screen, json::kOmitEmpty),
      json::Member("local_cursor", &SecureRequest::local_cursor, json::kOmitEmpty),
      json::Member("epoch", &SecureRequest::epoch, json::kOmitEmpty),
      json::Member("input", &SecureRequest::input, json::kOmitEmpty),
      json::Member("area", &SecureRequest::area, json::kOmitEmpty));
}

constexpr auto DescribeJson(base::json::Tag<SecureResponse>) {
  namespace json = base::json;
  return json::Record<SecureResponse>(
      "SecureResponse", json::Member("active", &SecureResponse::active),
      json::Member("frame", &SecureResponse::frame, json::kOmitEmpty),
      json::Member("cursor", &SecureResponse::cursor, json::kOmitEmpty),
      json::Member("epoch", &SecureResponse::epoch),
      json::Member("terminated", &SecureResponse::terminated, json::kOmitEmpty),
      json::Member("error", &SecureResponse::error, json::kOmitEmpty));
}

}  // namespace vls::session
