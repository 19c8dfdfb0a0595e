#include "agent/internal/core/agent/grant.hpp"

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

}  // namespace

std::optional<ResumeGrant> loadGrant(const config::Paths& paths, const base::Clock& clock) {
  base::Result<std::string> text = config::ReadFile(grantFile(paths));
  if (!text || text->size() > kGrantMaxBytes) return std::nullopt;
  ResumeGrant grant;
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
                                const std::string& session_id, const std::string& technician) {
  return saveGrant(paths, {session_id, technician, clock.Now().Add(kRebootGrantValidity).Local(),
                           kGrantReboot, ""});
}

base::Error writeResumeGrant(const config::Paths& paths, const base::Clock& clock,
                             const std::string& session_id, const std::string& technician,
                             const std::string& console) {
  return saveGrant(paths, {session_id, technician, clock.Now().Add(kNetworkGrantValidity).Local(),
                           kGrantNetwork, console});
}

void removeReconnectGrant(const config::Paths& paths) {
  std::error_code ignored;
  std::filesystem::remove(grantFile(paths), ignored);
}

bool hasReconnectGrant(const std::string& reconnect_session_id, const std::string& technician,
                       const std::function<std::string()>& identity, const config::Paths& paths,
                       const base::Clock& clock) {
  if (reconnect_session_id.empty()) return false;
  std::optional<ResumeGrant> grant = loadGrant(paths, clock);
  if (!grant || grant->session_id != reconnect_session_id || grant->technician != technician) {
    return false;
  }
  if (grant->kind != kGrantNetwork) return true;
  return !grant->console.empty() && identity && grant->console == identity();
}

}  // namespace vls::core
