// The small text helpers of the help-desk windows: a window's text and the modal box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/platform/user_interface.hpp"

namespace vls::helpdesk {

// SetWindowText.
void setText(platform::UserInterface& ui, platform::Hwnd window, std::string_view text);

// The window's text: "" when GetWindowTextLength says 0 (no second call), else GetWindowText
// read up to its first 0.
std::string getText(platform::UserInterface& ui, platform::Hwnd window);

// MessageBox with its arguments in this order; the answer is not used.
void messageBox(platform::UserInterface& ui, platform::Hwnd owner, std::string_view title,
                std::string_view text, std::uint32_t flags);

}  // namespace vls::helpdesk
