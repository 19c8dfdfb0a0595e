/*
 * Opens, names, assigns and closes desktops through the user32 table of Desktop(), and reports
 * switches of the input desktop to a callback. Each method that needs an entry checks it for null
 * first. Desktop handles travel as integers and are cast back for each call. A WinEvent callback
 * gets no user pointer, so the installed functions sit in a process-wide map under one mutex:
 * WatchDesktopSwitches fills it, OnWinEvent reads it and UnhookWinEvent empties it.
 */
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/desktop_functions_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// The functions of the installed hooks, found by their hook handle when the system calls back.
std::mutex& HookMutex() {
  // Held around each use of HookFunctions().
  static std::mutex mu;
  return mu;
}
std::map<HWINEVENTHOOK, std::function<void()>>& HookFunctions() {
  static std::map<HWINEVENTHOOK, std::function<void()>> functions;
  return functions;
}

// Copies the function under the lock and calls it after the lock is released. The function may
// then call UnhookWinEvent itself without deadlocking on the mutex, and erasing its entry does not
// destroy it while it runs.
void CALLBACK OnWinEvent(HWINEVENTHOOK hook, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
  if (event != kEventSystemDesktopSwitch) return;
  std::function<void()> fn;
  {
    std::lock_guard lock(HookMutex());
    auto it = HookFunctions().find(hook);
    if (it == HookFunctions().end()) return;
    fn = it->second;
  }
  fn();
}

// UOI_NAME into 128 UTF-16 units; "" when it fails or does not fit.
std::string ObjectName(HANDLE object) {
  const DesktopFunctions& f = Desktop();
  if (!f.GetUserObjectInformationW || !object) return {};
  wchar_t name[kObjectNameBytes / sizeof(wchar_t)] = {};
  DWORD needed = 0;
  if (!f.GetUserObjectInformationW(object, UOI_NAME, name, sizeof name, &needed)) return {};
  // The conversion reads up to the first NUL, so the last unit is forced to be one.
  name[std::size(name) - 1] = L'\0';
  return Narrow(name);
}

// A null HDESK and 0 stand for each other in both directions.
HDESK Hdesk(DesktopHandle handle) {
  return reinterpret_cast<HDESK>(static_cast<uintptr_t>(handle));
}
DesktopHandle Handle(HDESK desk) {
  return static_cast<DesktopHandle>(reinterpret_cast<uintptr_t>(desk));
}

class WindowsDesktops final : public Desktops {
 public:
  std::string ProcessStationName() override {
    const DesktopFunctions& f = Desktop();
    // The station handle is borrowed from the process and must not be closed.
    return f.GetProcessWindowStation ? ObjectName(f.GetProcessWindowStation()) : std::string();
  }

  base::Result<DesktopHandle> OpenDesktop(std::string_view name, uint32_t access) override {
    const DesktopFunctions& f = Desktop();
    if (!f.OpenDesktopW) return base::Fail(FromWin32(ERROR_PROC_NOT_FOUND, "OpenDesktopW"));
    // OpenDesktopW needs a terminated string, which a string_view does not promise.
    const std::wstring wide = Wide(name);
    HDESK desk = f.OpenDesktopW(wide.c_str(), 0, FALSE, access);
    if (!desk) return base::Fail(FromLastError());
    return Handle(desk);
  }

  base::Result<DesktopHandle> OpenInputDesktop(uint32_t access) override {
    const DesktopFunctions& f = Desktop();
    if (!f.OpenInputDesktop) return base::Fail(FromWin32(ERROR_PROC_NOT_FOUND, "OpenInputDesktop"));
    HDESK desk = f.OpenInputDesktop(0, FALSE, access);
    if (!desk) return base::Fail(FromLastError());
    return Handle(desk);
  }

  std::string DesktopName(DesktopHandle desktop) override { return ObjectName(Hdesk(desktop)); }

  // Moves the calling thread only. Windows refuses when that thread already has windows or hooks
  // on its current desktop.
  base::Error SetThreadDesktop(DesktopHandle desktop) override {
    const DesktopFunctions& f = Desktop();
    if (!f.SetThreadDesktop) return FromWin32(ERROR_PROC_NOT_FOUND, "SetThreadDesktop");
    if (!f.SetThreadDesktop(Hdesk(desktop))) return FromLastError();
    return {};
  }

  DesktopHandle ThreadDesktop() override {
    const DesktopFunctions& f = Desktop();
    // A handle from GetThreadDesktop is not the caller's to close, unlike one from the two open
    // methods.
    return f.GetThreadDesktop ? Handle(f.GetThreadDesktop(GetCurrentThreadId())) : 0;
  }

  base::Error CloseDesktop(DesktopHandle desktop) override {
    const DesktopFunctions& f = Desktop();
    if (!f.CloseDesktop) return FromWin32(ERROR_PROC_NOT_FOUND, "CloseDesktop");
    if (!f.CloseDesktop(Hdesk(desktop))) return FromLastError();
    return {};
  }

  base::Result<WinEventHook> WatchDesktopSwitches(std::function<void()> on_switch) override {
    const DesktopFunctions& f = Desktop();
    if (!f.SetWinEventHook) return base::Fail(FromWin32(ERROR_PROC_NOT_FOUND, "SetWinEventHook"));
    // Out of context, the callback comes through the installing thread's message loop, which
    // cannot run before this returns: the function is in the table in time.
    std::lock_guard lock(HookMutex());
    // The same event as lower and upper bound limits the hook to desktop switches.
    HWINEVENTHOOK hook = f.SetWinEventHook(kEventSystemDesktopSwitch, kEventSystemDesktopSwitch,
                                           nullptr, OnWinEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
    if (!hook) return base::Fail(FromLastError());
    HookFunctions()[hook] = std::move(on_switch);
    return static_cast<WinEventHook>(reinterpret_cast<uintptr_t>(hook));
  }

  // Call it on the thread that installed the hook, as Windows requires. The entry goes even when
  // the system call fails, so later events find no function to run.
  bool UnhookWinEvent(WinEventHook hook) override {
    const DesktopFunctions& f = Desktop();
    HWINEVENTHOOK h = reinterpret_cast<HWINEVENTHOOK>(static_cast<uintptr_t>(hook));
    const bool ok = f.UnhookWinEvent && f.UnhookWinEvent(h);
    std::lock_guard lock(HookMutex());
    HookFunctions().erase(h);
    return ok;
  }
};

}  // namespace

std::shared_ptr<Desktops> NewWindowsDesktops() { return std::make_shared<WindowsDesktops>(); }

}  // namespace vls::platform
