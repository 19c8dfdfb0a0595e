// Errors of the operating system, as Windows numbers them.
//
// Every facility reports a failure of the system as a `SystemError`: the Windows error code
// (ERROR_FILE_NOT_FOUND = 2, ERROR_ACCESS_DENIED = 5, ...) and its text, so that callers test
// one set of codes whatever the backend. The Linux backends translate errno values into these
// codes (`FromErrno`). The codes that callers compare have a sentinel, made once, that every
// backend returns itself (or wraps), so `base::Is(err, ErrNotExist)` works through any wrapping;
// `FromCode` hands out the sentinel for those codes. Other codes are found with `CodeOf`.
//
// Texts are those a French Windows shows, since they reach technicians as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/errors.hpp"

namespace vls::platform {

// Windows error codes used by the facilities.
inline constexpr uint32_t kErrorFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kErrorPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
inline constexpr uint32_t kErrorAccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr uint32_t kErrorNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kErrorInvalidData = 13;          // ERROR_INVALID_DATA
inline constexpr uint32_t kErrorGenFailure = 31;           // ERROR_GEN_FAILURE
inline constexpr uint32_t kErrorNotSupported = 50;         // ERROR_NOT_SUPPORTED
inline constexpr uint32_t kErrorInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kErrorBadExeFormat = 193;        // ERROR_BAD_EXE_FORMAT
inline constexpr uint32_t kErrorMoreData = 234;            // ERROR_MORE_DATA
inline constexpr uint32_t kWaitTimeout = 258;              // WAIT_TIMEOUT
inline constexpr uint32_t kErrorBadDatabase = 1009;        // ERROR_BADDB (damaged registry hive)
inline constexpr uint32_t kErrorKeyDeleted = 1018;         // ERROR_KEY_DELETED
inline constexpr uint32_t kErrorCancelled = 1223;          // ERROR_CANCELLED (a refused prompt)
inline constexpr uint32_t kErrorPrivilegeNotHeld = 1314;   // ERROR_PRIVILEGE_NOT_HELD

// A failure of the system: its Windows code and text. `errno_value` is the Linux errno it was
// translated from, 0 when it did not come from one (kept for diagnostics only).
class SystemError final : public base::ErrorValue {
 public:
  SystemError(uint32_t code, std::string text, int errno_value = 0)
      : code_(code), text_(std::move(text)), errno_(errno_value) {}
  std::string text() const override { return text_; }
  uint32_t code() const { return code_; }
  int errno_value() const { return errno_; }

 private:
  uint32_t code_;
  std::string text_;
  int errno_;
};

// Sentinels, compared with base::Is.
extern const base::Error ErrNotExist;          // ERROR_FILE_NOT_FOUND: no such key, value, file
extern const base::Error ErrAccessDenied;      // ERROR_ACCESS_DENIED
extern const base::Error ErrInvalidParameter;  // ERROR_INVALID_PARAMETER
extern const base::Error ErrTimeout;           // WAIT_TIMEOUT: a wait ended before its object
extern const base::Error ErrKeyDeleted;        // ERROR_KEY_DELETED: the open key was deleted
extern const base::Error ErrNotSupported;      // ERROR_NOT_SUPPORTED
extern const base::Error ErrPrivilegeNotHeld;  // ERROR_PRIVILEGE_NOT_HELD

// The error for a Windows code: the sentinel when the code has one, else a new SystemError with
// the code's text (for codes without a known text, the system's message on Windows, or
// "Erreur système <code>.").
base::Error FromCode(uint32_t code);

// The error for a Linux errno value: ENOENT is ErrNotExist, EACCES and EPERM ErrAccessDenied,
// EINVAL ErrInvalidParameter, ETIMEDOUT ErrTimeout; ENOTDIR is ERROR_PATH_NOT_FOUND, ENOMEM
// ERROR_NOT_ENOUGH_MEMORY, ENOEXEC ERROR_BAD_EXE_FORMAT; any other value is ERROR_GEN_FAILURE
// with the C library's text of the errno. `what`, when not empty, is prefixed as "what: ".
base::Error FromErrno(int errno_value, std::string_view what = {});

// The Windows code carried by `err` or by the first SystemError it wraps; nullopt when none.
std::optional<uint32_t> CodeOf(const base::Error& err);

}  // namespace vls::platform
