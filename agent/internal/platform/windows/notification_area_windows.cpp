/*
 * Puts icons in the notification area, registers hot keys and obtains window message numbers
 * through shell32 and user32 functions looked up at run time. The first method call makes
 * Functions load both libraries and fill one table shared by the whole process; later calls reuse
 * it. A method whose function was not found reports failure instead of calling through null.
 */
#include "agent/internal/platform/windows/notification_area_windows.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/ui_records_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

#undef RegisterWindowMessage

namespace vls::platform {
namespace {

struct ShellFunctions {
  decltype(&::Shell_NotifyIconW) Shell_NotifyIconW = nullptr;
  decltype(&::RegisterHotKey) RegisterHotKey = nullptr;
  decltype(&::UnregisterHotKey) UnregisterHotKey = nullptr;
  decltype(&::RegisterWindowMessageW) RegisterWindowMessageW = nullptr;
};

template <typename F>
void Bind(HMODULE module, const char* name, F& f) {
  // A missing library or export ends as a null pointer in f: either f keeps its initial null or
  // GetProcAddress returns one.
  if (module != nullptr)
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const ShellFunctions& Functions() {
  // Initialised once even when threads race for the first call. The libraries are not freed here,
  // so the pointers stay valid.
  static const ShellFunctions functions = [] {
    ShellFunctions f;
    const HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    const HMODULE user32 = LoadLibraryW(L"user32.dll");
    Bind(shell32, "Shell_NotifyIconW", f.Shell_NotifyIconW);
    Bind(user32, "RegisterHotKey", f.RegisterHotKey);
    Bind(user32, "UnregisterHotKey", f.UnregisterHotKey);
    Bind(user32, "RegisterWindowMessageW", f.RegisterWindowMessageW);
    return f;
  }();
  return functions;
}

// Copies text into a fixed array with its 0, cut so that no surrogate pair is split.
void CopyInto(std::span<wchar_t> array, std::string_view text) {
  // One place is held back for the 0: for the 128 characters of szTip, text is cut to 127 units,
  // and the 0 lands at index 127 at most.
  const std::wstring wide = Wide(CutToUTF16Units(text, array.size() - 1));
  std::copy(wide.begin(), wide.end(), array.begin());
  array[wide.size()] = 0;
}

class WindowsNotificationArea final : public NotificationArea {
 public:
  bool ShellNotifyIcon(std::uint32_t operation, const NotifyIconData& data) override {
    const ShellFunctions& f = Functions();
    if (f.Shell_NotifyIconW == nullptr) return false;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = ToNative<HWND>(data.Window);
    nid.uID = data.Id;
    nid.uFlags = data.Flags;
    nid.uCallbackMessage = data.CallbackMessage;
    nid.hIcon = ToNative<HICON>(data.Icon);
    CopyInto(nid.szTip, data.Tip);
    CopyInto(nid.szInfo, data.InfoText);
    CopyInto(nid.szInfoTitle, data.InfoTitle);
    nid.dwInfoFlags = data.InfoFlags;
    nid.hBalloonIcon = ToNative<HICON>(data.BalloonIcon);
    return f.Shell_NotifyIconW(operation, &nid) != FALSE;
  }

  base::Error RegisterHotKey(Hwnd hwnd, int id, std::uint32_t modifiers,
                             std::uint32_t virtual_key) override {
    const ShellFunctions& f = Functions();
    if (f.RegisterHotKey == nullptr) return FromCode(ERROR_PROC_NOT_FOUND);
    if (!f.RegisterHotKey(ToNative<HWND>(hwnd), id, modifiers, virtual_key)) {
      // Read straight after the failed call, before another Win32 call can replace the error.
      return FromLastError();
    }
    return {};
  }

  base::Error UnregisterHotKey(Hwnd hwnd, int id) override {
    const ShellFunctions& f = Functions();
    if (f.UnregisterHotKey == nullptr) return FromCode(ERROR_PROC_NOT_FOUND);
    if (!f.UnregisterHotKey(ToNative<HWND>(hwnd), id)) return FromLastError();
    return {};
  }

  std::uint32_t RegisterWindowMessage(std::string_view name) override {
    const ShellFunctions& f = Functions();
    // 0 is also what RegisterWindowMessageW returns on failure, so callers have one value to test.
    if (f.RegisterWindowMessageW == nullptr) return 0;
    // A string_view need not end in a 0, which the API requires.
    const std::wstring wide = Wide(name);
    return f.RegisterWindowMessageW(wide.c_str());
  }
};

}  // namespace

std::shared_ptr<NotificationArea> NewWindowsNotificationArea() {
  return std::make_shared<WindowsNotificationArea>();
}

}  // namespace vls::platform
