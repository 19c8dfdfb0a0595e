// Windows sessions, as the terminal services (WTS) show them: the session attached to the
// physical console and what is known of each session's user.
//
// The Linux backend reads a simulated session table, <platform root>/sessions/table.json, afresh
// on every call (linux/session_table_linux.hpp has its format). No table, or a table that
// cannot be read, means no console session.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vls::platform {

// WTSGetActiveConsoleSessionId's answer when no session is attached to the console.
inline constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;
// ERROR_NO_TOKEN: WTSQueryUserToken's failure for a session where nobody is logged on.
inline constexpr uint32_t kErrorNoToken = 1008;

// The information classes of WTSQuerySessionInformationW that the agent reads.
enum class SessionInfoClass : uint32_t {
  kUserName = 5,    // WTSUserName: the account name, "" when nobody is logged on
  kDomainName = 7,  // WTSDomainName: the account's domain (or computer), "" when none
};

// WTS_CONNECTSTATE_CLASS: the connection state of a session.
enum class SessionState : uint32_t {
  kActive = 0,
  kConnected = 1,
  kConnectQuery = 2,
  kShadow = 3,
  kDisconnected = 4,
  kIdle = 5,
  kListen = 6,
  kReset = 7,
  kDown = 8,
  kInit = 9,
};

// One session of the local server as WTSEnumerateSessionsW lists it.
struct SessionEntry {
  uint32_t id = 0;
  SessionState state = SessionState::kDown;

  friend bool operator==(const SessionEntry&, const SessionEntry&) = default;
};

class Sessions {
 public:
  virtual ~Sessions() = default;
  // The id of the session attached to the physical console, or kNoConsoleSession.
  virtual uint32_t ActiveConsoleSessionId() const = 0;
  // One piece of information about a session of the local server (WTSQuerySessionInformationW
  // on WTS_CURRENT_SERVER_HANDLE). A session that does not exist is ErrNotExist.
  virtual base::Result<std::string> QuerySessionInformation(uint32_t session_id,
                                                            SessionInfoClass info) const = 0;
  // Whether the user token of a session can be had (WTSQueryUserToken, the token closed at
  // once): no error when a user is logged on in it; an error of code kErrorNoToken (CodeOf)
  // when nobody is; ErrNotExist for a session that does not exist; any other failure (the
  // caller lacks the right to ask) as the system gives it.
  virtual base::Error CheckUserToken(uint32_t session_id) const = 0;
  // Every session of the local server with its state, in the order the system lists them
  // (WTSEnumerateSessionsW, version 1); session 0 included. A failed listing is its error.
  virtual base::Result<std::vector<SessionEntry>> EnumerateSessions() const = 0;
};

}  // namespace vls::platform
