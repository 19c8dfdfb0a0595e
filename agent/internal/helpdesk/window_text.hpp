// The small text helpers of the help-desk windows: UTF-16 into the fixed arrays of the system's
// records (the notification icon's tip and balloon), a window's text, and the modal box.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agent/internal/platform/user_interface.hpp"

namespace vls::helpdesk {

// Writes text as UTF-16 with its terminating 0 into `array`. A text that does not fit is cut
// to the array's length minus one unit, then 0; the cut never falls between the two halves of a
// surrogate pair (it falls before the pair), so the array always holds valid UTF-16. A text
// holding a 0 character copies nothing and answers false, as does an empty array.
bool copyUTF16(std::span<char16_t> array, std::string_view text);

// SetWindowText.
void setText(platform::UserInterface& ui, platform::Hwnd window, std::string_view text);

// The window's text: "" when GetWindowTextLength says 0 (no second call), else GetWindowText
// read up to its first 0.
std::string getText(platform::UserInterface& ui, platform::Hwnd window);

// MessageBox with its arguments in this order; the answer is not used.
void messageBox(platform::UserInterface& ui, platform::Hwnd owner, std::string_view title,
                std::string_view text, std::uint32_t flags);

}  // namespace vls::helpdesk
