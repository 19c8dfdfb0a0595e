// Restarting or shutting down the machine, at the level of the Windows calls that ask for it:
// enabling the shutdown privilege in the process's own token, then InitiateSystemShutdownExW
// for this PC (Windows shows its own countdown with the message during the delay).
//
// The Windows backend: EnableShutdownPrivilege opens the process token with
// TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, looks up "SeShutdownPrivilege", enables that one
// privilege (SE_PRIVILEGE_ENABLED) with AdjustTokenPrivileges and closes the token on every way
// out; InitiateSystemShutdownExW gets no machine name.
//
// The Linux backend never restarts nor shuts the machine down: it only records each request
// (linux/shutdown_linux.hpp has the file and how tests steer it).
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

#ifdef _WIN32
// windows.h defines InitiateSystemShutdownEx as a macro naming the W function: the method below
// keeps its own name where windows.h came first (a file that includes windows.h after this
// header undefines the macro itself).
#undef InitiateSystemShutdownEx
#endif

namespace vls::platform {

// ERROR_NOT_ALL_ASSIGNED: AdjustTokenPrivileges succeeded but the token does not hold the
// privilege (the process may not restart the machine).
inline constexpr uint32_t kErrorNotAllAssigned = 1300;
// The sentinel of that code, returned (or wrapped) by every backend; test with base::Is.
extern const base::Error ErrNotAllAssigned;

// Reason codes of InitiateSystemShutdownExW (SHTDN_REASON_*).
inline constexpr uint32_t kShutdownReasonFlagPlanned = 0x80000000;
inline constexpr uint32_t kShutdownReasonMajorApplication = 0x00040000;
inline constexpr uint32_t kShutdownReasonMinorMaintenance = 0x00000001;
// Planned, application, maintenance: 0x80040001.
inline constexpr uint32_t kShutdownReasonPlannedMaintenance =
    kShutdownReasonFlagPlanned | kShutdownReasonMajorApplication | kShutdownReasonMinorMaintenance;

class Shutdown {
 public:
  virtual ~Shutdown() = default;

  // Enables SeShutdownPrivilege in the process's token. ErrNotAllAssigned (code 1300) when the
  // token does not hold it; any other failing call returns its own SystemError.
  virtual base::Error EnableShutdownPrivilege() = 0;

  // Asks the system to shut this PC down after `delay_seconds`, showing `message` (UTF-8) in
  // the meantime; `force_apps_closed` closes applications without asking them to save,
  // `reboot_after` restarts the machine afterwards; `reason` is a SHTDN_REASON_* combination.
  // Returns once the request is accepted (the shutdown itself comes later), or the call's
  // SystemError.
  virtual base::Error InitiateSystemShutdownEx(std::string_view message, uint32_t delay_seconds,
                                               bool force_apps_closed, bool reboot_after,
                                               uint32_t reason) = 0;
};

}  // namespace vls::platform
