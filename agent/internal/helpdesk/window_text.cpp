#include "agent/internal/helpdesk/window_text.hpp"

#include <algorithm>

#include "base/utf16.hpp"

namespace vls::helpdesk {

bool copyUTF16(std::span<char16_t> array, std::string_view text) {
  if (array.empty() || text.find('\0') != std::string_view::npos) return false;
  const std::u16string units = base::EncodeUTF16(text);
  std::size_t n = std::min(units.size(), array.size() - 1);
  // A high surrogate as the last unit kept would be left without its pair.
  if (n < units.size() && n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  std::copy_n(units.begin(), n, array.begin());
  array[n] = 0;
  return true;
}

void setText(platform::UserInterface& ui, platform::Hwnd window, std::string_view text) {
  ui.SetWindowText(window, text);
}

std::string getText(platform::UserInterface& ui, platform::Hwnd window) {
  if (ui.GetWindowTextLength(window) == 0) return {};
  std::string text = ui.GetWindowText(window);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void messageBox(platform::UserInterface& ui, platform::Hwnd owner, std::string_view title,
                std::string_view text, std::uint32_t flags) {
  (void)ui.MessageBox(owner, text, title, flags);
}

}  // namespace vls::helpdesk
