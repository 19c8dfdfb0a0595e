#include "agent/internal/platform/windows/this_process_windows.hpp"

#include <windows.h>
// After windows.h, which they need:
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// The cancel function of the live watch, which the console's control handler calls. The
// handler runs on a thread the system starts for each event.
struct InterruptTarget {
  std::mutex mu;
  base::CancelFunc cancel;
  bool armed = false;
};

InterruptTarget& Target() {
  static InterruptTarget target;
  return target;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  {
    InterruptTarget& target = Target();
    std::lock_guard<std::mutex> lock(target.mu);
    if (!target.armed) return FALSE;  // the watch has just ended: the previous handling applies
    target.cancel();
  }
  // The system ends the process as soon as a handler returns from a close event: holding this
  // thread gives the program the time it is allowed to finish its own way.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

class WindowsInterruptWatch final : public InterruptWatch {
 public:
  WindowsInterruptWatch() {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
    {
      InterruptTarget& target = Target();
      std::lock_guard<std::mutex> lock(target.mu);
      target.cancel = cancel_;
      target.armed = true;
    }
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  }

  ~WindowsInterruptWatch() override {
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    {
      InterruptTarget& target = Target();
      std::lock_guard<std::mutex> lock(target.mu);
      target.armed = false;
      target.cancel = base::CancelFunc();
    }
    cancel_();
  }

  const base::Context& context() const override { return ctx_; }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
};

// Standard output and error on the console this process is attached to, for the C runtime's
// streams (printf, std::cout, std::cerr) and for the Win32 handles alike. The runtime owns the
// handles it opens; they stay the process's standard streams until it ends.
void UseConsoleForStandardStreams() {
  struct Stream {
    FILE* file;
    DWORD standard;
  };
  for (const Stream& stream :
       {Stream{stdout, STD_OUTPUT_HANDLE}, Stream{stderr, STD_ERROR_HANDLE}}) {
    // A runtime that reopens no stream which never had a file (a window program's, in Wine's)
    // leaves it: the console handles AttachConsole gave are then all there is.
    if (std::freopen("CONOUT$", "w", stream.file) == nullptr) continue;
    const intptr_t handle = _get_osfhandle(_fileno(stream.file));
    if (handle != -1) SetStdHandle(stream.standard, reinterpret_cast<HANDLE>(handle));
  }
  setvbuf(stderr, nullptr, _IONBF, 0);
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

// The program writes UTF-8: the console reads it so while the program runs (its own code page,
// 850 on a French Windows, would garble every accent), and gets its code page back when the
// program exits.
void ShowUtf8OnConsole() {
  static UINT previous = 0;  // the console's code page, once switched
  if (previous != 0) return;
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  previous = current;
  std::atexit([] { SetConsoleOutputCP(previous); });
}

class WindowsThisProcess final : public ThisProcess {
 public:
  uint32_t ProcessId() const override { return GetCurrentProcessId(); }
  base::Result<std::filesystem::path> ExecutablePath() const override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return base::Fail(FromLastError("GetModuleFileNameW"));
      // A path that fills the buffer has been cut short: a larger one is tried.
      if (length < path.size()) {
        path.resize(length);
        return std::filesystem::path(path);
      }
      path.resize(path.size() * 2);
    }
  }

  bool IsElevated() const override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const UniqueHandle owned = OwnHandle(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
      return false;
    }
    return elevation.TokenIsElevated != 0;
  }

  void LowerPriority() const override {
    // Lowers only: a process already below normal (idle) stays where it is.
    const DWORD current = GetPriorityClass(GetCurrentProcess());
    if (current == IDLE_PRIORITY_CLASS || current == BELOW_NORMAL_PRIORITY_CLASS) return;
    SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
  }

  bool AttachParentConsole() const override {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      UseConsoleForStandardStreams();
      ShowUtf8OnConsole();
    }
    return GetConsoleWindow() != nullptr;
  }

  std::unique_ptr<InterruptWatch> WatchInterrupt() const override {
    return std::make_unique<WindowsInterruptWatch>();
  }

  base::Error StartElevated(const std::filesystem::path& program,
                            const std::string& parameters) const override {
    const std::wstring file = program.wstring();
    const std::wstring args = Wide(parameters);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No asynchronous start: the caller usually ends right after, which must not cut it short.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = args.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return FromLastError("ShellExecuteExW");
    return {};
  }
};

}  // namespace

std::shared_ptr<ThisProcess> NewWindowsThisProcess() {
  return std::make_shared<WindowsThisProcess>();
}

}  // namespace vls::platform
