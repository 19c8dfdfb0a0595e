// WindowProcesses on Windows. The other program is a copy of this test binary started as the
// window peer below. A headless wine cannot make windows: there the cases with windows skip, and
// CTest runs them again under an X server of their own (platform_windows.OnDisplay, which runs
// every WindowsOnDisplay case), where they must pass.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/suites/window_processes_suite.hpp"
#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPeerFlag = "--vls-window-peer";

// The window peer: a top-level window of class kPeerWindowClass at (0, 0), 200 x 200, over the
// others and in the foreground, with a static control of id kPeerControlId at (120, 120). It
// writes "<window> <control>\n" (decimal handles) on standard output, then serves its windows
// for a minute at most.
[[noreturn]] void RunWindowPeer() {
  const std::wstring class_name = Wide(kPeerWindowClass);
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (!RegisterClassW(&window_class)) ExitProcess(3);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, class_name.c_str(), L"Pair", WS_POPUP | WS_VISIBLE,
                                0, 0, 200, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window) ExitProcess(4);
  HWND control = CreateWindowExW(0, L"STATIC", L"7", WS_CHILD | WS_VISIBLE, 120, 120, 60, 30,
                                 window, reinterpret_cast<HMENU>(INT_PTR{kPeerControlId}),
                                 window_class.hInstance, nullptr);
  if (!control) ExitProcess(5);
  SetForegroundWindow(window);
  child_for_tests::Write(1, std::to_string(reinterpret_cast<uintptr_t>(window)) + " " +
                                std::to_string(reinterpret_cast<uintptr_t>(control)) + "\n");
  PumpMessagesForTests(std::chrono::minutes(1));
  ExitProcess(0);
}

bool RunWindowPeerWhenAsked() {
  const std::vector<std::string> args = child_for_tests::OwnArguments();
  if (args.size() == 2 && args[1] == kPeerFlag) RunWindowPeer();
  return false;
}

// Made before main, as the child modes are.
[[maybe_unused]] const bool kRanAsWindowPeer = RunWindowPeerWhenAsked();

class WindowsScene final : public WindowScene {
 public:
  ~WindowsScene() override { EndPeer(); }

  std::string Unavailable() override {
    if (DisplayAvailableForTests(*NewWindowsUserInterface())) return "";
    if (DisplayExpectedForTests()) ADD_FAILURE() << "no window could be made under this X server";
    return "no display: run by scripts/windows/wine-run-on-xvfb (CTest's "
           "platform_windows.OnDisplay)";
  }

  std::shared_ptr<WindowProcesses> Facility() override { return NewWindowsWindowProcesses(); }

  base::Result<PeerWindow> StartPeer() override {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
      return base::Fail(base::New("CreatePipe"));
    }
    UniqueHandle output = OwnHandle(read_end);
    UniqueHandle peer_output = OwnHandle(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring line = Wide("peer " + std::string(kPeerFlag));
    const std::wstring program = OwnExecutableForTests().native();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
      return base::Fail(base::Errorf("CreateProcessW: {}", GetLastError()));
    }
    process_ = OwnHandle(info.hProcess);
    CloseHandle(info.hThread);
    peer_output.reset();  // the peer's end alone keeps the pipe open
    std::string text;
    char c = 0;
    DWORD n = 0;
    while (text.find('\n') == std::string::npos && ReadFile(read_end, &c, 1, &n, nullptr) && n) {
      text += c;
    }
    PeerWindow peer;
    peer.pid = info.dwProcessId;
    char* rest = nullptr;
    peer.window = std::strtoull(text.c_str(), &rest, 10);
    peer.control = std::strtoull(rest, nullptr, 10);
    if (peer.window == 0 || peer.control == 0) {
      return base::Fail(base::Errorf("the peer wrote \"{}\"", text));
    }
    return peer;
  }

  void EndPeer() override {
    if (!process_) return;
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
  }

  void MovePointer(ScreenPoint point) override { SetCursorPos(point.x, point.y); }

 private:
  UniqueHandle process_;
};

// Named for the run under an X server, which takes every WindowsOnDisplay case.
INSTANTIATE_TEST_SUITE_P(
    WindowsOnDisplay, WindowProcessesSuite,
    ::testing::Values(WindowProcessesBackend{
        "Windows", [](const fs::path&) { return NewWindowsWindowProcesses(); },
        [](const fs::path&) -> std::unique_ptr<WindowScene> {
          return std::make_unique<WindowsScene>();
        },
        [] { return static_cast<uint32_t>(GetCurrentProcessId()); }}));

}  // namespace
}  // namespace vls::platform
