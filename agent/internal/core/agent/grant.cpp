#include "agent/internal/core/agent/grant.hpp"

#include "agent/internal/config/files.hpp"
#include "base/json.hpp"

namespace vls::core {

constexpr auto DescribeJson(base::json::Tag<ResumeGrant>) {
  namespace json = base::json;
  return json::Record<ResumeGrant>("ResumeGrant",  //
                                   json::Member("session_id", &ResumeGrant::session_id),
                                   json::Member("technician", &ResumeGrant::technician),
                                   json::Member("expires", &ResumeGrant::expires),
                                   json::Member("kind", &ResumeGrant::kind));
}

std::optional<ResumeGrant> loadGrant(const config::Paths& paths, const base::Clock& clock) {
  base::Result<std::string> text = config::ReadFile(paths.StateDir / kGrantFileName);
  if (!text || text->size() > kGrantMaxBytes) return std::nullopt;
  ResumeGrant grant;
  if (base::json::Unmarshal(*text, grant)) return std::nullopt;
  if (!grant.expires.After(clock.Now())) return std::nullopt;
  return grant;
}

}  // namespace vls::core
