// The requests window: the user's conversations with the support company (the list on the
// left, the selected conversation's messages and events on the right), the reply field, the
// rating stars and the validation of an intervention.
//
// One live window per process (the Desk's kChats variable), on the tray's UI thread: the tray
// calls openChats, setChats and onResult from its frame handling and writes `info` directly;
// the window procedure and the pre-filter run in its message loop. The send callback only
// queues a frame and never waits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/helpdesk/painted_window.hpp"
#include "agent/internal/helpdesk/tab_strip.hpp"
#include "base/errors.hpp"

namespace vls::helpdesk {

// Queues one frame for the service; an error when it could not be queued.
using SendFn = std::function<base::Error(const Frame&)>;

class RequestsWindow : public PaintedWindow {
 public:
  // Opens the window, or brings the live one forward (shown again when hidden), selecting the
  // conversation `sel` (may be empty). None when it could not be made: the user has been told
  // in a box.
  static std::shared_ptr<RequestsWindow> openChats(Desk& desk, int dpi, std::vector<Chat> chats,
                                                   std::string_view sel, SendFn send,
                                                   std::optional<TabNav> nav, Info info);

  // A new "chats" frame arrived.
  virtual void setChats(std::vector<Chat> chats) = 0;
  // Offers a "result" frame; true when it was this window's.
  virtual bool onResult(std::string_view id, std::string_view status, std::string_view reference,
                        std::string_view message) = 0;

  // The tray writes the last "info" directly and repaints.
  Info info;

 protected:
  RequestsWindow(Desk& desk, int dpi) : PaintedWindow(desk, WindowKind::kChats, dpi) {}
};

}  // namespace vls::helpdesk
