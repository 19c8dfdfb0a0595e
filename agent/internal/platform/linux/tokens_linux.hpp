// The Linux backend of the tokens (tokens.hpp has its rules).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/platform/linux/session_users_linux.hpp"
#include "agent/internal/platform/tokens.hpp"

namespace vls::platform {

// A token of this backend: a table user's identity in a session.
class LinuxToken final : public Token {
 public:
  LinuxToken(std::filesystem::path root, SessionUser user, uint32_t session_id, uint64_t token_id)
      : root_(std::move(root)),
        user_(std::move(user)),
        session_id_(session_id),
        token_id_(token_id) {}

  base::Result<std::string> User() const override;
  base::Result<uint32_t> SessionId() const override { return session_id_; }
  base::Result<TokenStatistics> Statistics() const override;
  base::Result<std::unique_ptr<Token>> Duplicate() const override;
  base::Result<std::vector<std::string>> EnvironmentBlock() const override;
  // Root only (LocalSystem's privilege): else ErrPrivilegeNotHeld.
  base::Error SetSessionId(uint32_t session_id) override;

  const SessionUser& user() const { return user_; }
  uint32_t session() const { return session_id_; }
  // Records that process `pid` runs with this token (its session and identity) on `desktop`
  // ("winsta0\Winlogon"; "" when not given), for ProcessSessionId and ProcessToken of any
  // process of the machine.
  // A LocalSystem token's process is also labelled with the system integrity level
  // (<root>/integrity/<pid>), as Windows gives it.
  base::Error RecordProcess(uint32_t pid, std::string_view desktop = {}) const;

 private:
  base::Error LabelSystem(uint32_t pid) const;

  std::filesystem::path root_;
  SessionUser user_;
  uint32_t session_id_;
  uint64_t token_id_;
};

// Whom the calling thread impersonates through this backend (Tokens::Impersonate), if anyone.
struct ThreadIdentity {
  std::string sid;
  uint32_t session_id = 0;
};
std::optional<ThreadIdentity> ImpersonatedIdentity();

// <platform root>/processes: one record per process started with a token.
std::filesystem::path ProcessRecordFolder(const std::filesystem::path& platform_root);

std::shared_ptr<Tokens> NewLinuxTokens(std::filesystem::path platform_root);

}  // namespace vls::platform
