// The Win32 backend of NotificationArea: Shell_NotifyIconW, RegisterHotKey, UnregisterHotKey
// and RegisterWindowMessageW, found by name at first use (a service never loads shell32 or
// user32 for them).
#pragma once

#include <memory>

#include "agent/internal/platform/notification_area.hpp"

namespace vls::platform {

std::shared_ptr<NotificationArea> NewWindowsNotificationArea();

}  // namespace vls::platform
