// Helpers of the user-interface tests: whether windows can be made here, a message pump, and the
// colour of a pixel of a DC (GetPixel, which the facility does not offer).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/platform/windows/system_library.hpp"

namespace vls::platform {

// Whether this process can show windows: a headless wine cannot (its runs skip the cases that
// need windows, which scripts/windows/wine-run-on-xvfb runs again with an X server).
inline bool DisplayAvailableForTests(UserInterface& ui) {
  WindowCreation probe;
  probe.ClassName = "EDIT";
  probe.Style = kWsPopup;
  probe.Width = 10;
  probe.Height = 10;
  base::Result<Hwnd> hwnd = ui.CreateWindowEx(probe);
  if (!hwnd) return false;
  (void)ui.DestroyWindow(*hwnd);
  return true;
}

// Serves the calling thread's messages for about `wait`: its windows, and the out-of-context
// hooks, which call back through the installing thread's messages.
inline void PumpMessagesForTests(std::chrono::milliseconds wait) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Set by scripts/windows/wine-run-on-xvfb: a case needing windows fails instead of skipping.
inline bool DisplayExpectedForTests() {
  const char* expected = std::getenv("VLS_EXPECT_DISPLAY");
  return expected != nullptr && *expected == '1';
}

// The COLORREF of the pixel (x, y) of `dc`, CLR_INVALID outside its surface.
inline std::uint32_t PixelForTests(Hdc dc, int x, int y) {
  static const auto get_pixel = [] {
    decltype(&::GetPixel) function = nullptr;
    Bind(SystemLibrary(L"gdi32.dll"), "GetPixel", function);
    return function;
  }();
  return get_pixel(reinterpret_cast<HDC>(static_cast<std::uintptr_t>(dc)), x, y);
}

}  // namespace vls::platform
