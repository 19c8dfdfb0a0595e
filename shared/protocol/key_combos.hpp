// The key combinations that the viewer may ask for with a "keys" service message. Each is a list
// of key code names (as in "kd" input events), pressed in order and released in reverse order,
// all with the message's desktop generation. Nothing outside this table can be pressed this way:
// Ctrl+Alt+Del in particular has its own request ("sas").
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vls::protocol {

struct KeyCombo {
  std::string_view name;                   // the `combo` of the message, e.g. "win+r"
  std::span<const std::string_view> keys;  // in pressing order
};

namespace detail {
inline constexpr std::string_view kCtrlShiftEscKeys[] = {"ControlLeft", "ShiftLeft", "Escape"};
inline constexpr std::string_view kWinKeys[] = {"MetaLeft"};
inline constexpr std::string_view kWinRKeys[] = {"MetaLeft", "KeyR"};
inline constexpr std::string_view kWinEKeys[] = {"MetaLeft", "KeyE"};
inline constexpr std::string_view kWinDKeys[] = {"MetaLeft", "KeyD"};
inline constexpr std::string_view kWinLKeys[] = {"MetaLeft", "KeyL"};
inline constexpr std::string_view kAltTabKeys[] = {"AltLeft", "Tab"};
inline constexpr std::string_view kAltF4Keys[] = {"AltLeft", "F4"};
inline constexpr std::string_view kCtrlEscKeys[] = {"ControlLeft", "Escape"};
inline constexpr std::string_view kPrintScreenKeys[] = {"PrintScreen"};
}  // namespace detail

inline constexpr std::array<KeyCombo, 10> KeyCombos = {{
    {"ctrl+shift+esc", detail::kCtrlShiftEscKeys},
    {"win", detail::kWinKeys},
    {"win+r", detail::kWinRKeys},
    {"win+e", detail::kWinEKeys},
    {"win+d", detail::kWinDKeys},
    {"win+l", detail::kWinLKeys},
    {"alt+tab", detail::kAltTabKeys},
    {"alt+f4", detail::kAltF4Keys},
    {"ctrl+esc", detail::kCtrlEscKeys},
    {"printscreen", detail::kPrintScreenKeys},
}};

// The combination named `name` (exactly, case included), or nullptr.
constexpr const KeyCombo* FindKeyCombo(std::string_view name) {
  for (const KeyCombo& combo : KeyCombos) {
    if (combo.name == name) return &combo;
  }
  return nullptr;
}

}  // namespace vls::protocol
