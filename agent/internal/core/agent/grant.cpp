/*
 * Keeps a single expiring grant as a JSON file in the state directory and later checks a
 * reconnecting session against it. Both write functions fill the same record, differing in kind
 * and validity, and save to the same path, so a newer grant replaces the older one. The check
 * reads the file back, compares session and technician, then applies a console rule chosen by
 * kind. A successful check leaves the file in place, so the grant can match again until it
 * expires, is replaced or is removed.
 */
#include "agent/internal/core/agent/grant.hpp"

#include <string_view>
#include <system_error>

#include "agent/internal/config/files.hpp"
#include "base/json.hpp"

namespace vls::core {

constexpr auto DescribeJson(base::json::Tag<ResumeGrant>) {
  namespace json = base::json;
  return json::Record<ResumeGrant>(
      "ResumeGrant",  //
      json::Member("session_id", &ResumeGrant::session_id),
      json::Member("technician", &ResumeGrant::technician),
      json::Member("expires", &ResumeGrant::expires),
      json::Member("kind", &ResumeGrant::kind, json::kOmitEmpty),
      json::Member("console", &ResumeGrant::console, json::kOmitEmpty));
}

namespace {

std::filesystem::path grantFile(const config::Paths& paths) {
  return paths.StateDir / kGrantFileName;
}

// The user part of a console identity (after the colon, already in lower case): empty at the
// logon screen; nullopt for an identity that names no console session at all.
std::optional<std::string_view> userOf(std::string_view identity) {
  // "2:anna" gives "anna", "2:" gives an empty view, and "none" gives nullopt. The view points
  // into the argument, which must outlive it.
  const size_t colon = identity.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return identity.substr(colon + 1);
}

// Whether a grant that outlives a restart fits the console now: the session id changes across
// the restart, so only the user is compared; the logon screen, where nobody is shown anything
// of anyone's, stays reachable.
bool sameUserOrLogonScreen(const std::string& granted, const std::string& now) {
  std::optional<std::string_view> user = userOf(now);
  if (!user) return false;
  // Decided before the granted identity is parsed, so at the logon screen even a grant with an
  // empty console passes.
  if (user->empty()) return true;
  std::optional<std::string_view> grantedUser = userOf(granted);
  return grantedUser && *grantedUser == *user;
}

}  // namespace

std::optional<ResumeGrant> loadGrant(const config::Paths& paths, const base::Clock& clock) {
  base::Result<std::string> text = config::ReadFile(grantFile(paths));
  if (!text || text->size() > kGrantMaxBytes) return std::nullopt;
  ResumeGrant grant;
  // Unmarshal returns an error, so a true value here means the parse failed.
  if (base::json::Unmarshal(*text, grant)) return std::nullopt;
  if (!grant.expires.After(clock.Now())) return std::nullopt;
  return grant;
}

base::Error saveGrant(const config::Paths& paths, const ResumeGrant& grant) {
  base::Result<std::string> text = base::json::Marshal(grant);
  if (!text) return text.error();
  return config::WriteFileAtomic(grantFile(paths), *text);
}

base::Error writeReconnectGrant(const config::Paths& paths, const base::Clock& clock,
                                const std::string& session_id, const std::string& technician,
                                const std::string& console) {
  // The values are matched to fields by position; session_id and technician are both strings, so
  // swapping them would still compile.
  return saveGrant(paths, {session_id, technician, clock.Now().Add(kRebootGrantValidity).Local(),
                           kGrantReboot, console});
}

base::Error writeResumeGrant(const config::Paths& paths, const base::Clock& clock,
                             const std::string& session_id, const std::string& technician,
                             const std::string& console) {
  return saveGrant(paths, {session_id, technician, clock.Now().Add(kNetworkGrantValidity).Local(),
                           kGrantNetwork, console});
}

void removeReconnectGrant(const config::Paths& paths) {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing; a missing file is not an error.
  std::filesystem::remove(grantFile(paths), ignored);
}

bool hasReconnectGrant(const std::string& reconnect_session_id, const std::string& technician,
                       const std::function<std::string()>& identity, const config::Paths& paths,
                       const base::Clock& clock) {
  // Without this, an empty id would match a grant stored with an empty session_id.
  if (reconnect_session_id.empty()) return false;
  std::optional<ResumeGrant> grant = loadGrant(paths, clock);
  if (!grant || grant->session_id != reconnect_session_id || grant->technician != technician) {
    return false;
  }
  // Calling an empty std::function would throw.
  if (!identity) return false;
  if (grant->kind != kGrantNetwork) return sameUserOrLogonScreen(grant->console, identity());
  // The whole identity must match here, so "1:anna" does not fit "2:anna", and two empty
  // identities never count as equal.
  return !grant->console.empty() && grant->console == identity();
}

}  // namespace vls::core
