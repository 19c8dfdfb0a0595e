// Whether the tests run under wine, for the cases whose behaviour wine does not reproduce:
// they skip with the reason rather than pass silently.
#pragma once

#include <windows.h>

namespace vls::platform {

inline bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vls::platform
