// What a session helper asks of the service's desktop broker over its pipe ("C") and what it
// gets back ("c"): a worker operation or a Ctrl+Alt+Del request, never both.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vls::session {

inline constexpr std::size_t kMaxDesktopRequest = 4096;

struct DesktopRequest {
  std::optional<SecureRequest> worker;
  bool sas = false;
};

struct DesktopReply {
  SecureResponse worker;  // all empty when the request never reached the worker
  bool sent = false;      // the Ctrl+Alt+Del was sent
  std::string error;      // French, for the technician
};

constexpr auto DescribeJson(base::json::Tag<DesktopRequest>) {
  namespace json = base::json;
  return json::Record<DesktopRequest>(
      "DesktopRequest", json::Member("worker", &DesktopRequest::worker, json::kOmitEmpty),
      json::Member("sas", &DesktopRequest::sas, json::kOmitEmpty));
}

constexpr auto DescribeJson(base::json::Tag<DesktopReply>) {
  namespace json = base::json;
  return json::Record<DesktopReply>("DesktopReply", json::Member("worker", &DesktopReply::worker),
                                    json::Member("sent", &DesktopReply::sent, json::kOmitEmpty),
                                    json::Member("error", &DesktopReply::error, json::kOmitEmpty));
}

// The service's desktop broker: checks one request of a helper and answers it.
using DesktopHandler = std::function<DesktopReply(const DesktopRequest&)>;

// Checks a request's bytes as both ends do: size, strict JSON, one value, one member, an allowed
// operation. The fields themselves are the broker's to check.
base::Result<DesktopRequest> parseDesktopRequest(std::string_view payload);

}  // namespace vls::session
