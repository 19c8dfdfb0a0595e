/*
 * Finds windows on the desktop, the processes that own them and the integrity level those
 * processes run at. Window calls go through the table Desktop() returns, and a function absent
 * from it gives an empty answer (0, false or nullopt) rather than an error. A handle found here
 * can be passed to WindowProcessId, and the pid from there to ProcessIntegrity, which opens the
 * process, then its token, and reads the token's label. The integrity calls report failures as
 * errors, and the class keeps no state between calls.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/desktop_functions_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// The largest TokenIntegrityLevel answer taken.
constexpr DWORD kMaxLabelSize = 1024;

// The integrity level of a token: the last sub-authority of its label's SID.
base::Result<uint32_t> TokenIntegrity(HANDLE token) {
  DWORD size = 0;
  // Called without a buffer, this fails by design and writes the size needed. If it fails for
  // another reason, size stays 0 and the next line reports that error.
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  if (size < 1 || size > kMaxLabelSize) return base::Fail(FromLastError("GetTokenInformation"));
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    return base::Fail(FromLastError("GetTokenInformation"));
  }
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  // The SID lies inside `buffer`, so the buffer must live until the last read below.
  PSID sid = label->Label.Sid;
  if (!sid || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) < 1) {
    return base::Fail(FromWin32(ERROR_INVALID_SID, "GetTokenInformation"));
  }
  // For the medium label S-1-16-8192 the count is 1, so index 0 is read and gives 8192. The check
  // above keeps a count of 0 from wrapping the index.
  return static_cast<uint32_t>(
      *GetSidSubAuthority(sid, static_cast<DWORD>(*GetSidSubAuthorityCount(sid) - 1)));
}

base::Result<uint32_t> ProcessTokenIntegrity(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return base::Fail(FromLastError("OpenProcessToken"));
  }
  // The result is complete, error code included, before CloseHandle runs, so the token is closed
  // on both outcomes and closing cannot alter the reported error.
  base::Result<uint32_t> level = TokenIntegrity(token);
  CloseHandle(token);
  return level;
}

class WindowsWindowProcesses final : public WindowProcesses {
 public:
  WindowHandle WindowFromPoint(ScreenPoint point) override {
    const DesktopFunctions& f = Desktop();
    if (!f.WindowFromPoint) return 0;
    return Handle(f.WindowFromPoint(POINT{point.x, point.y}));
  }

  WindowHandle RootAncestor(WindowHandle window) override {
    const DesktopFunctions& f = Desktop();
    if (!f.GetAncestor || window == 0) return 0;
    return Handle(f.GetAncestor(Hwnd(window), GA_ROOT));
  }

  WindowHandle ForegroundWindow() override {
    const DesktopFunctions& f = Desktop();
    return f.GetForegroundWindow ? Handle(f.GetForegroundWindow()) : 0;
  }

  std::optional<ScreenPoint> CursorPos() override {
    const DesktopFunctions& f = Desktop();
    POINT p = {};
    if (!f.GetCursorPos || !f.GetCursorPos(&p)) return std::nullopt;
    return ScreenPoint{p.x, p.y};
  }

  uint32_t WindowProcessId(WindowHandle window) override {
    const DesktopFunctions& f = Desktop();
    DWORD pid = 0;
    if (!f.GetWindowThreadProcessId || window == 0) return 0;
    // A window that no longer exists leaves pid at 0.
    f.GetWindowThreadProcessId(Hwnd(window), &pid);
    return pid;
  }

  base::Result<uint32_t> ProcessIntegrity(uint32_t pid) override {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return base::Fail(FromLastError("OpenProcess"));
    base::Result<uint32_t> level = ProcessTokenIntegrity(process);
    CloseHandle(process);
    return level;
  }

  base::Result<uint32_t> OwnIntegrity() override {
    // GetCurrentProcess gives a pseudo-handle, which needs no closing, unlike the one from
    // OpenProcess.
    return ProcessTokenIntegrity(GetCurrentProcess());
  }

  uint32_t OwnProcessId() override { return GetCurrentProcessId(); }

  WindowHandle NextTopLevelWindow(WindowHandle after, std::string_view class_name) override {
    const DesktopFunctions& f = Desktop();
    if (!f.FindWindowExW) return 0;
    const std::wstring cls = Wide(class_name);
    // With `after` 0 the search starts at the first top-level window; passing each result back in
    // walks the rest of the class until 0. The null title matches any title.
    return Handle(f.FindWindowExW(nullptr, Hwnd(after), cls.c_str(), nullptr));
  }

  bool IsWindowVisible(WindowHandle window) override {
    const DesktopFunctions& f = Desktop();
    return f.IsWindowVisible && window != 0 && f.IsWindowVisible(Hwnd(window));
  }

  WindowHandle DialogItem(WindowHandle parent, int32_t id) override {
    const DesktopFunctions& f = Desktop();
    if (!f.GetDlgItem || parent == 0) return 0;
    return Handle(f.GetDlgItem(Hwnd(parent), id));
  }

 private:
  static WindowHandle Handle(HWND hwnd) {
    return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(hwnd));
  }
  static HWND Hwnd(WindowHandle handle) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  }
};

}  // namespace

std::shared_ptr<WindowProcesses> NewWindowsWindowProcesses() {
  return std::make_shared<WindowsWindowProcesses>();
}

}  // namespace vls::platform
