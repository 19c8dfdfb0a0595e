/*
 * Answers questions about the sessions of the local machine through the terminal services API:
 * which one is at the console, what is known of one, whether its user's token can be had, and
 * which sessions exist. No state is kept, so each call asks Windows afresh. A session that does
 * not exist is reported as ErrNotExist, while other failures are converted from their Win32 code.
 * Memory allocated by the API is released here once its content has been copied.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <wtsapi32.h>

#include <cwchar>
#include <memory>
#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/sessions_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// ERROR_CTX_WINSTATION_NOT_FOUND: the terminal services know no session of that id.
constexpr DWORD kErrorSessionNotFound = 7022;

struct WtsMemoryFreer {
  void operator()(wchar_t* memory) const { WTSFreeMemory(memory); }
};

class WindowsSessions final : public Sessions {
 public:
  // Windows answers 0xFFFFFFFF while no session is attached to the console; that is the value the
  // two methods below turn away as kNoConsoleSession.
  uint32_t ActiveConsoleSessionId() const override { return WTSGetActiveConsoleSessionId(); }

  base::Result<std::string> QuerySessionInformation(uint32_t session_id,
                                                    SessionInfoClass info) const override {
    // To the terminal services 0xFFFFFFFF is WTS_CURRENT_SESSION, the caller's own session;
    // here it is kNoConsoleSession, which names no session.
    if (session_id == kNoConsoleSession) return base::Fail(ErrNotExist);
    wchar_t* buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session_id,
                                     static_cast<WTS_INFO_CLASS>(info), &buffer, &bytes)) {
      const DWORD code = GetLastError();
      if (code == kErrorSessionNotFound) return base::Fail(ErrNotExist);
      return base::Fail(FromWin32(code, "informations de session"));
    }
    // Takes ownership before the first return that follows, so the buffer is freed on each path.
    std::unique_ptr<wchar_t, WtsMemoryFreer> owned(buffer);
    if (buffer == nullptr) return std::string();
    // The byte count includes the terminating null character.
    return Narrow(std::wstring_view(buffer, wcsnlen(buffer, bytes / sizeof(wchar_t))));
  }

  // Obtains the token only to learn whether it can be had, then closes it. WTSQueryUserToken
  // requires SeTcbPrivilege, which LocalSystem holds; without it an existing session gives an
  // error too.
  base::Error CheckUserToken(uint32_t session_id) const override {
    if (session_id == kNoConsoleSession) return ErrNotExist;
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session_id, &token)) {
      const DWORD code = GetLastError();
      if (code == kErrorSessionNotFound) return ErrNotExist;
      return FromWin32(code, "jeton de l'utilisateur de la session");
    }
    CloseHandle(token);
    return {};
  }

  base::Result<std::vector<SessionEntry>> EnumerateSessions() const override {
    WTS_SESSION_INFOW* info = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) {
      return base::Fail(FromLastError("WTSEnumerateSessions"));
    }
    std::vector<SessionEntry> out;
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      out.push_back(
          {static_cast<uint32_t>(info[i].SessionId), static_cast<SessionState>(info[i].State)});
    }
    // The entries hold plain copies of the id and state, so nothing in `out` points into this
    // memory.
    WTSFreeMemory(info);
    return out;
  }
};

}  // namespace

std::shared_ptr<Sessions> NewWindowsSessions() { return std::make_shared<WindowsSessions>(); }

}  // namespace vls::platform
