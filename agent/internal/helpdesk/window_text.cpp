/*
 * Thin wrappers over the system's window text and message box calls, which keep no state of their
 * own.
 */
#include "agent/internal/helpdesk/window_text.hpp"

namespace vls::helpdesk {

void setText(platform::UserInterface& ui, platform::Hwnd window, std::string_view text) {
  ui.SetWindowText(window, text);
}

std::string getText(platform::UserInterface& ui, platform::Hwnd window) {
  if (ui.GetWindowTextLength(window) == 0) return {};
  std::string text = ui.GetWindowText(window);
  // A text holding "ab", a zero and "cd" comes back as "ab".
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void messageBox(platform::UserInterface& ui, platform::Hwnd owner, std::string_view title,
                std::string_view text, std::uint32_t flags) {
  (void)ui.MessageBox(owner, text, title, flags);
}

}  // namespace vls::helpdesk
