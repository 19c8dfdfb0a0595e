// The reboot window: the service announces a restart of the PC with its deadline; the user
// restarts now or postpones by one of the notice's delays.
//
// One live window per process (the Desk's kReboot variable), on the tray's UI thread: the tray
// calls showReboot and closeReboot from its frame handling; the timer, the menu and the buttons
// run in its message loop. The choice callback only queues a frame and never waits.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/frames.hpp"

namespace vls::helpdesk {

// The user's choice for the notice `id`: minutes 0 restarts now, more postpones by that much.
using RebootChoiceFn = std::function<void(const std::string& id, int minutes)>;

// Opens the window for the notice, or refreshes the live one with it.
void showReboot(Desk& desk, int dpi, RebootChoiceFn send, RebootNotice notice);
// Closes the live window when `id` is empty or equals its notice's id.
void closeReboot(Desk& desk, std::string_view id);

}  // namespace vls::helpdesk
