// Access tokens and the identity of processes: the token of a session's user, of a process,
// what a token says (TokenUser, TokenSessionId, TokenStatistics), its duplication into a
// primary token, the environment block of its user, and a process's session and image path.
// A token is given to Processes::Start (StartRequest::token) to start a process as its user.
//
// Linux backend: a token is the identity of a user of the simulated session table
// (linux/session_users_linux.hpp): SID, uid, gid, session and logon id; LocalSystem is root in
// session 0. A process's token is the identity of its effective uid (root: LocalSystem; another
// uid: the table's user of that uid), in the session the platform recorded when it started the
// process as a user (<platform root>/processes/<pid>.json), else that user's session (root: 0).
// The environment block holds the machine's variables (the Environment key of HKLM's Session
// Manager), then the user's own (HKCU\Environment of that user's hive,
// <platform root>/registry/users/<uid>), then USERNAME, USERDOMAIN, USERPROFILE, HOME, and the
// session's DISPLAY: never a variable of the calling process.
//
// A duplicate may be moved to another session (SetSessionId) before a process is started with
// it; Linux: the token then carries that session, which the process's record keeps.
//
// Impersonation is per thread (ImpersonateLoggedOnUser, RevertToSelf): the calling thread acts
// as the token's user until it reverts; other threads are not affected. A thread that could not
// revert must do no further work. Linux: the thread's identity is recorded in the backend (no
// credentials change), for the facilities that report their caller (secure_attention.hpp).
//
// Thread safety: any thread; a Token from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/system_error.hpp"
#include "base/result.hpp"

namespace vls::platform {

// TokenStatistics: the token's own id and the logon session it belongs to (the logon id, new at
// each logon of the user).
struct TokenStatistics {
  uint64_t token_id = 0;
  uint64_t authentication_id = 0;
};

class Token {
 public:
  virtual ~Token() = default;
  // TokenUser: the user's SID in string form.
  virtual base::Result<std::string> User() const = 0;
  // TokenSessionId. Windows: the system reporting a size other than 4 bytes fails with
  // "taille d'identité Windows invalide".
  virtual base::Result<uint32_t> SessionId() const = 0;
  // TokenStatistics. Windows: a size other than 56 bytes fails with "taille du jeton Windows
  // invalide".
  virtual base::Result<TokenStatistics> Statistics() const = 0;
  // A primary token of the same user and logon (DuplicateTokenEx), with an id of its own.
  virtual base::Result<std::unique_ptr<Token>> Duplicate() const = 0;
  // The user's environment block (CreateEnvironmentBlock without the caller's variables),
  // "NAME=value" entries.
  virtual base::Result<std::vector<std::string>> EnvironmentBlock() const = 0;
  // Sets TokenSessionId (SetTokenInformation), on a token this process made (a duplicate).
  // Needs the privilege LocalSystem holds (Linux: root): else ErrPrivilegeNotHeld.
  virtual base::Error SetSessionId(uint32_t session_id) {
    (void)session_id;
    return ErrNotSupported;
  }
};

// An account as the local computer names it (LookupAccountSidW).
struct AccountName {
  std::string domain;  // the domain or computer; "" for some built-in accounts
  std::string user;

  friend bool operator==(const AccountName&, const AccountName&) = default;
};

// ERROR_NONE_MAPPED: no account has the SID.
inline constexpr uint32_t kErrorNoneMapped = 1332;

class Tokens {
 public:
  virtual ~Tokens() = default;
  // The token of the user logged on to `session_id` (WTSQueryUserToken). Nobody logged on, or
  // no such session: ErrNotExist (Windows: ERROR_NO_TOKEN).
  virtual base::Result<std::unique_ptr<Token>> SessionUserToken(uint32_t session_id) = 0;
  // The token of process `pid` (OpenProcess with the limited query right, then
  // OpenProcessToken); 0 is this process. No such process: ErrInvalidParameter.
  virtual base::Result<std::unique_ptr<Token>> ProcessToken(uint32_t pid) = 0;
  // The session of process `pid` (ProcessIdToSessionId).
  virtual base::Result<uint32_t> ProcessSessionId(uint32_t pid) = 0;
  // The full path of the image of process `pid` (QueryFullProcessImageNameW).
  virtual base::Result<std::filesystem::path> ProcessImagePath(uint32_t pid) = 0;
  // The account of `sid` (its string form) on the local computer (ConvertStringSidToSidW, then
  // LookupAccountSidW). A SID no account has: an error of code kErrorNoneMapped; a text that is
  // no SID: ErrInvalidParameter (Windows: ERROR_INVALID_SID). Linux: LocalSystem is
  // "NT AUTHORITY\SYSTEM", another SID the session table's user with that "sid" and domain.
  virtual base::Result<AccountName> LookupAccount(std::string_view sid) = 0;

  // The calling thread acts as `token`'s user (ImpersonateLoggedOnUser) until RevertToSelf.
  virtual base::Error Impersonate(const Token& token) {
    (void)token;
    return ErrNotSupported;
  }
  // The calling thread acts as this process again (RevertToSelf); nothing when it was not
  // impersonating.
  virtual base::Error RevertToSelf() { return ErrNotSupported; }
};

}  // namespace vls::platform
