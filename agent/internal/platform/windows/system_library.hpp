// Functions of Windows' own DLLs found by name at run time: for calls that some Windows versions
// lack, where the program must still start and do without them.
#pragma once

#include <windows.h>

namespace vls::platform {

// The system DLL `name`, from System32 only (never the program's folder nor the current one).
// It stays loaded until the process ends, so a function bound from it never dangles.
inline HMODULE SystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Sets `function` to the function `name` of `module`: null, and false, when either is missing.
template <typename Function>
bool Bind(HMODULE module, const char* name, Function& function) {
  // Through the generic function type, the one cast GCC accepts between function types.
  function =
      module == nullptr
          ? nullptr
          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return function != nullptr;
}

}  // namespace vls::platform
