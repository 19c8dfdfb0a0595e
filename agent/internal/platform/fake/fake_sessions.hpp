// The sessions facility for tests: a table set by the test, changed between calls as it likes.
//
// Thread safety: any thread (one lock guards the table).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "agent/internal/platform/sessions.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

class FakeSessions final : public Sessions {
 public:
  // A session of the table: its user ("" when nobody is logged on) and domain.
  struct Entry {
    std::string user;
    std::string domain;
    SessionState state = SessionState::kActive;
  };

  // Attaches `session_id` to the console (kNoConsoleSession: none).
  void SetConsole(uint32_t session_id) {
    std::lock_guard lock(mu_);
    console_ = session_id;
  }
  // Adds or replaces a session.
  void Set(uint32_t session_id, Entry entry) {
    std::lock_guard lock(mu_);
    table_[session_id] = std::move(entry);
  }
  // Makes every later query fail with `err` (none: they answer again).
  void FailQueries(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }

  uint32_t ActiveConsoleSessionId() const override {
    std::lock_guard lock(mu_);
    return console_;
  }

  base::Result<std::string> QuerySessionInformation(uint32_t session_id,
                                                    SessionInfoClass info) const override {
    std::lock_guard lock(mu_);
    if (failure_) return base::Fail(failure_);
    auto it = table_.find(session_id);
    if (it == table_.end()) return base::Fail(ErrNotExist);
    return info == SessionInfoClass::kUserName ? it->second.user : it->second.domain;
  }

  base::Error CheckUserToken(uint32_t session_id) const override {
    std::lock_guard lock(mu_);
    if (failure_) return failure_;
    auto it = table_.find(session_id);
    if (it == table_.end()) return ErrNotExist;
    if (it->second.user.empty()) return FromCode(kErrorNoToken);
    return {};
  }

  // The table in the order of the ids.
  base::Result<std::vector<SessionEntry>> EnumerateSessions() const override {
    std::lock_guard lock(mu_);
    if (failure_) return base::Fail(failure_);
    std::vector<SessionEntry> out;
    for (const auto& [id, entry] : table_) out.push_back({id, entry.state});
    return out;
  }

 private:
  mutable std::mutex mu_;
  uint32_t console_ = kNoConsoleSession;
  std::map<uint32_t, Entry> table_;
  base::Error failure_;
};

}  // namespace vls::platform
