// The message loop of a help-desk UI thread.
#pragma once

#include <vector>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/winui/message_loop.hpp"

namespace vls::helpdesk {

// The order in which the tray's loop offers each message to its windows.
inline const std::vector<WindowKind> kTrayLoopOrder = {WindowKind::kHelpForm, WindowKind::kReboot,
                                                       WindowKind::kChats};

// Serves the calling thread's queue until GetMessage answers 0 or less, and returns that
// answer. Each message goes, for each live window of `order` in turn, to the hover tracking of
// its buttons, then to its pre-filter (the requests window's), then to IsDialogMessage with that
// window; once one takes it the message goes no further. Otherwise it is translated and
// dispatched. Windows that open or close meanwhile are seen at the next message.
int runDeskLoop(Desk& desk, const std::vector<WindowKind>& order);

// The live windows of `order` as the loop serves them now (each keeps its record alive).
std::vector<winui::LoopWindow> deskLoopWindows(Desk& desk, const std::vector<WindowKind>& order);

}  // namespace vls::helpdesk
