// Win32 failures as the facilities report them (see system_error.hpp).
#pragma once

#include <windows.h>

#include <string_view>

#include "agent/internal/platform/system_error.hpp"
#include "base/errors.hpp"

namespace vls::platform {

// The error of a Win32 code (FromCode), prefixed "what: " when `what` is not empty.
inline base::Error FromWin32(DWORD code, std::string_view what = {}) {
  base::Error err = FromCode(code);
  if (what.empty()) return err;
  return base::Errorf("{}: {}", what, err);
}

// The error of the calling thread's last Win32 failure (GetLastError).
inline base::Error FromLastError(std::string_view what = {}) {
  return FromWin32(GetLastError(), what);
}

}  // namespace vls::platform
