#include "agent/internal/helpdesk/requests_window.hpp"

namespace vls::helpdesk {

// Not built yet: the tray shows no requests window.
std::shared_ptr<RequestsWindow> RequestsWindow::openChats(Desk&, int, std::vector<Chat>,
                                                          std::string_view, SendFn,
                                                          std::optional<TabNav>, Info) {
  return nullptr;
}

}  // namespace vls::helpdesk
