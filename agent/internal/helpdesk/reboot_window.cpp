#include "agent/internal/helpdesk/reboot_window.hpp"

namespace vls::helpdesk {

// Not built yet: the tray shows no reboot window.
void showReboot(Desk&, int, RebootChoiceFn, RebootNotice) {}
void closeReboot(Desk&, std::string_view) {}

}  // namespace vls::helpdesk
