// The notification area's Win32 calls that need no shell nor display: registered messages and
// hot keys on a message-only window. The icon itself needs the shell's notification area, which
// a headless wine lacks (Shell_NotifyIconW then answers FALSE, as with no taskbar).
#include "agent/internal/platform/windows/notification_area_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/ui_records_windows.hpp"

#undef RegisterWindowMessage

namespace vls::platform {
namespace {

TEST(NotificationAreaWindowsTest, RegisteredMessagesAreOnePerNameWhateverTheCase) {
  auto area = NewWindowsNotificationArea();
  const std::uint32_t taskbar = area->RegisterWindowMessage("TaskbarCreated");
  EXPECT_GE(taskbar, 0xC000u);
  EXPECT_EQ(area->RegisterWindowMessage("taskbarcreated"), taskbar);
  EXPECT_NE(area->RegisterWindowMessage("VelistoAutre"), taskbar);
}

TEST(NotificationAreaWindowsTest, AHotKeyOnAMessageOnlyWindow) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) GTEST_SKIP() << "no window station here";
  auto area = NewWindowsNotificationArea();
  const Hwnd hwnd = FromNative<Hwnd>(window);
  EXPECT_EQ(CodeOf(area->UnregisterHotKey(hwnd, 1)), kErrorHotkeyNotRegistered);
  base::Error err = area->RegisterHotKey(hwnd, 1, kModControl | kModAlt | kModNoRepeat, 'Q');
  if (CodeOf(err) == kErrorHotkeyAlreadyRegistered) {
    DestroyWindow(window);
    GTEST_SKIP() << "Ctrl+Alt+Q is held by another program here";
  }
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(area->UnregisterHotKey(hwnd, 1));
  DestroyWindow(window);
}

}  // namespace
}  // namespace vls::platform
