// The URL of a session's stream on the relay, derived from the agent's gateway URL.
#pragma once

#include <string>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

// The refusal of a session id that cannot name one path segment.
inline const base::Error errBadSessionId = base::New("identifiant de session invalide");

// `gatewayURL` with its first "/agent/v1/connect" replaced by "/agent/v1/sessions/", the
// session id as one percent-encoded path segment (every byte but the unreserved letters,
// digits, "-", ".", "_" and "~" as %XX), and "/stream"; a URL without that text stays as it is.
// An id that is empty, "." or ".." would not name a segment of its own: errBadSessionId.
base::Result<std::string> streamURL(const std::string& gatewayURL, const std::string& sessionId);

}  // namespace vls::core
