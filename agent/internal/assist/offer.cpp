/*
 * Maps an offer's fields to start parameters and builds endpoint addresses from a base URL.
 * streamURL checks the id, escapes it and leaves the assembly to endpointURL; startParams takes
 * its time limit from consentTimeout.
 */
#include "agent/internal/assist/offer.hpp"

#include <algorithm>

#include "agent/internal/netpath/path_segment.hpp"

namespace vls::assist {

base::Duration consentTimeout(std::int64_t seconds) {
  // Out of range means the default, not the nearest bound: 301 gives 60 s, not 300 s.
  if (seconds < 1 || seconds > kMaxConsentSeconds) return kDefaultConsentTimeout;
  return std::chrono::seconds(seconds);
}

session::StartParams startParams(const protocol::AssistedMessage& offer, const std::string& host) {
  session::StartParams params;
  params.TechnicianName = offer.technician;
  params.DeviceName = host;
  params.Control = std::find(offer.capabilities.begin(), offer.capabilities.end(),
                             "CONTROL_INPUT") != offer.capabilities.end();
  params.ConsentRequired = true;
  params.ConsentTimeout = consentTimeout(offer.consent_timeout_seconds);
  params.Caps = offer.capabilities;
  params.NoClipboard = true;
  params.NoFiles = true;
  return params;
}

std::string endpointURL(const boost::urls::url& base, std::string_view scheme,
                        std::string_view path) {
  boost::urls::url u = base;
  u.set_scheme(scheme);
  // The encoded setter keeps an escape such as %2F as it is; set_path would encode its percent
  // sign again.
  u.set_encoded_path(path);
  u.remove_query();
  return std::string(u.buffer());
}

base::Result<std::string> streamURL(const boost::urls::url& base, const std::string& sessionId) {
  // Escaping leaves dots unchanged, so "." and ".." have to be refused here.
  if (!netpath::NamesOneSegment(sessionId)) {
    return base::Fail(base::New("identifiant de session invalide"));
  }
  return endpointURL(base, "wss",
                     "/agent/v1/sessions/" + netpath::EscapePathSegment(sessionId) + "/stream");
}

}  // namespace vls::assist
