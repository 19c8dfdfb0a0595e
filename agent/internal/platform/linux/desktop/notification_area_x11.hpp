// NotificationArea on X11: icons docked into the tray host, balloons, hot keys grabbed on the
// root window (see notification_area.hpp for the mapping).
#pragma once

#include <memory>
#include <string>

#include "agent/internal/platform/notification_area.hpp"
#include "agent/internal/platform/user_interface.hpp"

namespace vls::platform {

// `display_name` empty: $DISPLAY, opened at the first call needing it. The events go to the
// program's windows through `ui`'s PostMessage.
std::shared_ptr<NotificationArea> NewX11NotificationArea(std::string display_name,
                                                         std::shared_ptr<UserInterface> ui);

}  // namespace vls::platform
