/*
 * Answers session queries from a JSON table on disk. The object keeps nothing but the file's path,
 * so an edit to the table shows at the next call without a new object. Queries about one session
 * go through FindSession, which returns the entry's fields, while the listing and the console
 * query read the document themselves. Malformed entries are skipped, and fields of the wrong type
 * read as empty text.
 */
#include "agent/internal/platform/linux/sessions_linux.hpp"

#include <boost/json.hpp>

#include "agent/internal/platform/linux/json_file_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

namespace json = boost::json;

// Gives nullopt for a missing value, a non-integer, or a number outside 0 to 4294967295, so an id
// is never truncated into another session's id. Both integer kinds are tested because the parser
// picks int64 for small values such as 1.
std::optional<uint32_t> SessionId(const json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64() && value->as_uint64() <= UINT32_MAX) {
    return static_cast<uint32_t>(value->as_uint64());
  }
  if (value->is_int64() && value->as_int64() >= 0 && value->as_int64() <= UINT32_MAX) {
    return static_cast<uint32_t>(value->as_int64());
  }
  return std::nullopt;
}

// A missing field and one that is not a string both come back as "", so callers cannot tell them
// from an empty value.
std::string TextOf(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// WTS_CONNECTSTATE_CLASS's names without their prefix, in lower case.
SessionState StateNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, SessionState> kNames[] = {
      {"active", SessionState::kActive},
      {"connected", SessionState::kConnected},
      {"connectquery", SessionState::kConnectQuery},
      {"shadow", SessionState::kShadow},
      {"disconnected", SessionState::kDisconnected},
      {"idle", SessionState::kIdle},
      {"listen", SessionState::kListen},
      {"reset", SessionState::kReset},
      {"down", SessionState::kDown},
      {"init", SessionState::kInit},
  };
  for (const auto& [text, state] : kNames) {
    if (text == name) return state;
  }
  // The match is exact and case-sensitive, so "Active" ends here too, as does the empty text of an
  // entry without a state.
  return SessionState::kDown;
}

class LinuxSessions final : public Sessions {
 public:
  explicit LinuxSessions(std::filesystem::path root) : file_(SessionTableFile(root)) {}

  uint32_t ActiveConsoleSessionId() const override {
    // This method has no way to return an error, so an unreadable table, a missing
    // "console_session" and an invalid id all give kNoConsoleSession.
    auto doc = ReadJsonFile(file_);
    if (!doc || !doc->is_object()) return kNoConsoleSession;
    return SessionId(doc->as_object().if_contains("console_session")).value_or(kNoConsoleSession);
  }

  base::Result<std::string> QuerySessionInformation(uint32_t session_id,
                                                    SessionInfoClass info) const override {
    base::Result<json::object> fields = FindSession(session_id);
    if (!fields) return base::Fail(fields.error());
    switch (info) {
      case SessionInfoClass::kUserName:
        return TextOf(*fields, "user");
      case SessionInfoClass::kDomainName:
        return TextOf(*fields, "domain");
    }
    // Reached by an info class without a case above. The session is looked up first, so an unknown
    // session reports its lookup error rather than this one.
    return base::Fail(ErrInvalidParameter);
  }

  // A session has a user token exactly when somebody is logged on in it.
  base::Error CheckUserToken(uint32_t session_id) const override {
    base::Result<json::object> fields = FindSession(session_id);
    if (!fields) return fields.error();
    // An unknown session has already returned ErrNotExist above; this code is for a session that
    // exists with nobody logged on.
    if (TextOf(*fields, "user").empty()) return FromCode(kErrorNoToken);
    return {};
  }

  base::Result<std::vector<SessionEntry>> EnumerateSessions() const override {
    std::vector<SessionEntry> out;
    std::error_code ec;
    // The missing table is handled before the read, so it gives an empty listing here, whereas
    // FindSession passes on whatever error the read returns.
    if (!std::filesystem::exists(file_, ec)) return out;
    auto doc = ReadJsonFile(file_);
    if (!doc) return base::Fail(doc.error());
    const json::value* sessions =
        doc->is_object() ? doc->as_object().if_contains("sessions") : nullptr;
    if (!sessions || !sessions->is_array()) return out;
    for (const json::value& session : sessions->as_array()) {
      if (!session.is_object()) continue;
      std::optional<uint32_t> id = SessionId(session.as_object().if_contains("id"));
      if (!id) continue;
      out.push_back({*id, StateNamed(TextOf(session.as_object(), "state"))});
    }
    return out;
  }

 private:
  // The table's entry of `session_id`; ErrNotExist when the table has none.
  base::Result<json::object> FindSession(uint32_t session_id) const {
    auto doc = ReadJsonFile(file_);
    if (!doc) return base::Fail(doc.error());
    const json::value* sessions =
        doc->is_object() ? doc->as_object().if_contains("sessions") : nullptr;
    if (!sessions || !sessions->is_array()) return base::Fail(ErrNotExist);
    for (const json::value& session : sessions->as_array()) {
      // SessionId yields an optional, and nullopt never equals a number, so an entry without a
      // valid id cannot match, not even session 0. With duplicate ids the first entry wins,
      // although EnumerateSessions lists both.
      if (session.is_object() && SessionId(session.as_object().if_contains("id")) == session_id) {
        // Returned as a copy, since the document it belongs to ends with this function.
        return session.as_object();
      }
    }
    return base::Fail(ErrNotExist);
  }

  std::filesystem::path file_;
};

}  // namespace

std::filesystem::path SessionTableFile(const std::filesystem::path& platform_root) {
  return platform_root / "sessions" / "table.json";
}

std::shared_ptr<Sessions> NewLinuxSessions(std::filesystem::path platform_root) {
  return std::make_shared<LinuxSessions>(std::move(platform_root));
}

}  // namespace vls::platform
