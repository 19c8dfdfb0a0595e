/*
 * Looks up a session's user in the JSON session table by session id, SID or uid. The three public
 * functions differ only in the test they pass to FindUser, which reads the table afresh, turns
 * each entry into a SessionUser through UserOfEntry and returns the first one that passes. Nothing
 * is cached between calls, and LocalSystem is answered without touching the file.
 */
#include "agent/internal/platform/linux/session_users_linux.hpp"

#include <boost/json.hpp>

#include "agent/internal/platform/linux/json_file_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

namespace json = boost::json;

std::optional<uint64_t> NumberOf(const json::object& fields, std::string_view name) {
  const json::value* value = fields.if_contains(name);
  if (!value) return std::nullopt;
  // Boost.JSON parses a non-negative integer as int64 when it fits and as uint64 only above that,
  // so 61001 arrives as int64 and both kinds must be accepted. Negative numbers, fractions and
  // text give nullopt.
  if (value->is_uint64()) return value->as_uint64();
  if (value->is_int64() && value->as_int64() >= 0) return static_cast<uint64_t>(value->as_int64());
  return std::nullopt;
}

std::string TextOf(const json::object& fields, std::string_view name) {
  const json::value* value = fields.if_contains(name);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// The user of one entry of the table, when it has an identity.
std::optional<SessionUser> UserOfEntry(const json::object& fields) {
  std::optional<uint64_t> id = NumberOf(fields, "id");
  std::optional<uint64_t> uid = NumberOf(fields, "uid");
  SessionUser user;
  user.sid = TextOf(fields, "sid");
  // An entry that fails here is passed over by FindUser as if absent. The range checks come before
  // the casts below, which would otherwise wrap 4294967297 to session 1.
  if (!id || *id > UINT32_MAX || !uid || *uid > UINT32_MAX || user.sid.empty()) return std::nullopt;
  user.session_id = static_cast<uint32_t>(*id);
  user.uid = static_cast<uint32_t>(*uid);
  // Without a "gid" the group takes the uid's number: uid 61001 alone gives gid 61001.
  user.gid = static_cast<uint32_t>(NumberOf(fields, "gid").value_or(*uid) & 0xFFFFFFFF);
  user.name = TextOf(fields, "user");
  user.domain = TextOf(fields, "domain");
  user.logon_id = NumberOf(fields, "logon_id").value_or(0);
  user.display = TextOf(fields, "display");
  user.profile = TextOf(fields, "profile");
  return user;
}

template <typename Match>
base::Result<SessionUser> FindUser(const std::filesystem::path& root, Match match) {
  auto doc = ReadJsonFile(SessionTableFile(root));
  if (!doc) return base::Fail(doc.error());
  const json::value* sessions =
      doc->is_object() ? doc->as_object().if_contains("sessions") : nullptr;
  if (!sessions || !sessions->is_array()) return base::Fail(ErrNotExist);
  for (const json::value& session : sessions->as_array()) {
    if (!session.is_object()) continue;
    std::optional<SessionUser> user = UserOfEntry(session.as_object());
    if (user && match(*user)) return *user;
  }
  return base::Fail(ErrNotExist);
}

}  // namespace

base::Result<SessionUser> SessionUserOf(const std::filesystem::path& platform_root,
                                        uint32_t session_id) {
  return FindUser(platform_root,
                  [&](const SessionUser& user) { return user.session_id == session_id; });
}

base::Result<SessionUser> UserOfSid(const std::filesystem::path& platform_root,
                                    std::string_view sid) {
  // Checked before the table is read, so LocalSystem resolves even with no table. Its uid, gid and
  // session id keep their default of 0.
  if (sid == kLocalSystemSid) {
    SessionUser system;
    system.name = "SYSTEM";
    system.domain = "NT AUTHORITY";
    system.sid = std::string(kLocalSystemSid);
    return system;
  }
  return FindUser(platform_root, [&](const SessionUser& user) { return user.sid == sid; });
}

// Searches the table alone: uid 0 is not mapped to LocalSystem here, unlike its SID in UserOfSid.
base::Result<SessionUser> UserOfUid(const std::filesystem::path& platform_root, uint32_t uid) {
  return FindUser(platform_root, [&](const SessionUser& user) { return user.uid == uid; });
}

}  // namespace vls::platform
