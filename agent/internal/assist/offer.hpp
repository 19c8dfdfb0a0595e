// What one session offer of the control connection turns into: the session's start parameters
// and the URL of its stream. Pure; any thread.
#pragma once

#include <boost/url/url.hpp>
#include <string>
#include <string_view>

#include "agent/internal/session/start_params.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "shared/protocol/bodies.hpp"

namespace vls::assist {

inline constexpr base::Duration kDefaultConsentTimeout = std::chrono::seconds(60);
inline constexpr std::int64_t kMaxConsentSeconds = 300;

// `seconds` when it is 1 to 300, else 60 s.
base::Duration consentTimeout(std::int64_t seconds);

// The start parameters of an offer: its technician; `host` as the device; control when the
// capabilities hold "CONTROL_INPUT"; consent always, within consentTimeout; the session's
// default rate and quality; the capabilities unchanged; clipboard and files always off.
session::StartParams startParams(const protocol::AssistedMessage& offer, const std::string& host);

// `base` with `scheme` and `path` (given already escaped), without its query.
std::string endpointURL(const boost::urls::url& base, std::string_view scheme,
                        std::string_view path);

// The stream of session `sessionId`: wss and /agent/v1/sessions/<id>/stream, the id as one
// percent-encoded path segment. An id that is empty, "." or ".." names no segment of its own:
// an error.
base::Result<std::string> streamURL(const boost::urls::url& base, const std::string& sessionId);

}  // namespace vls::assist
