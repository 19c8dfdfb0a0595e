/*
 * Enables the shutdown privilege in this process's token and asks Windows to stop or restart the
 * local machine. The two are separate methods, and the second does not call the first: the
 * privilege has to be enabled beforehand, because a token usually holds it disabled and Windows
 * then refuses the request.
 */
#include "agent/internal/platform/windows/shutdown_windows.hpp"

#include <windows.h>

#include <string>

#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

// windows.h came after the interface here: its macro would rename the method (see shutdown.hpp).
#undef InitiateSystemShutdownEx

namespace vls::platform {
namespace {

class WindowsShutdown final : public Shutdown {
 public:
  base::Error EnableShutdownPrivilege() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
      return FromLastError("jeton du processus");
    }
    // Closes the token on every return below.
    UniqueHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
      return FromLastError("privilège d'arrêt");
    }
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) {
      return FromLastError("privilège d'arrêt");
    }
    // The call succeeds even when the token does not hold the privilege; only the last error
    // tells.
    if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) return ErrNotAllAssigned;
    return {};
  }

  // Success means that the shutdown was accepted; with a delay, the machine is still running when
  // the call returns.
  base::Error InitiateSystemShutdownEx(std::string_view message, uint32_t delay_seconds,
                                       bool force_apps_closed, bool reboot_after,
                                       uint32_t reason) override {
    // The API takes writable text, hence a copy of `message`.
    std::wstring text = Wide(message);
    if (!::InitiateSystemShutdownExW(nullptr, text.data(), delay_seconds, force_apps_closed,
                                     reboot_after, reason)) {
      return FromLastError();
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Shutdown> NewWindowsShutdown() { return std::make_shared<WindowsShutdown>(); }

}  // namespace vls::platform
