// What a message box shows and answers, from its flags and its measured text: the icon, the
// text wrapped beside it, the buttons ("OK", or "Oui" and "Non") right-aligned in a band below,
// which answer Enter and Escape give. Pure: the window procedure measures and draws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

enum class BoxIcon { kNone, kError, kWarning, kInformation };

// MB_ICON* of the flags (none for the values the program does not use).
BoxIcon BoxIconOf(std::uint32_t flags);

struct BoxButton {
  std::string label;
  int answer = 0;  // kIdOk, kIdYes, kIdNo
  WinRect rect;
};

struct MessageBoxLayout {
  std::int32_t width = 0;  // the client area
  std::int32_t height = 0;
  BoxIcon icon = BoxIcon::kNone;
  WinRect icon_rect;  // empty without an icon
  WinRect text_rect;  // where the text is drawn with word breaks
  WinRect band;       // the buttons' band along the bottom
  std::vector<BoxButton> buttons;
  // Escape's answer (IDOK for an OK box; none for Yes/No, which has no way out but a choice).
  std::optional<int> escape_answer;
};

// The size of `text` drawn with word breaks in lines at most `max_width` wide.
using MeasureBoxText = std::function<WinPoint(std::int32_t max_width)>;

// The box at `dpi` (lengths given at 96 DPI are scaled).
MessageBoxLayout LayoutMessageBox(std::uint32_t flags, const MeasureBoxText& measure, int dpi);

// Enter's answer with the button `focus` (an index of buttons) focused: that button's; the
// first button's when the focus is on none.
int EnterAnswer(const MessageBoxLayout& layout, std::optional<std::size_t> focus);

}  // namespace vls::platform
