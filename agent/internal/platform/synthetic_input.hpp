// Synthetic keyboard and mouse input (SendInput), injected into the input desktop as if it came
// from the devices.
//
// The records are Windows' INPUT records (40 bytes on x64: a type, then a MOUSEINPUT or a
// KEYBDINPUT, with time and extra information 0), held here in a form of our own that the
// Win32 backend copies field by field. Flags and values are Windows' (MOUSEEVENTF_*,
// KEYEVENTF_*, XBUTTON1 and 2, WHEEL_DELTA 120).
//
// The Linux backend injects through XTest on the display it was made for (the one the program's
// windows use), as the devices of an X server do:
// - keyboard records with KEYEVENTF_SCANCODE: the set-1 scan code is the evdev key code of the
//   same key (KEY_ESC 1 ... KEY_F12 88), and an extended one (KEYEVENTF_EXTENDEDKEY, the E0
//   prefix) is looked up in a table (E0 1D RightCtrl 97, E0 38 RightAlt 100, the arrows, ...);
//   the X key code is the evdev code + 8. Extended codes outside the table are not sent.
// - KEYEVENTF_UNICODE records: a code point (its two surrogates in two records, combined) is
//   typed on a key code that no key uses, mapped for it to the code point's keysym. Each
//   character of one call gets a key code of its own, and those are given back (mapped to
//   nothing again) at the start of the next typing call and when the backend goes: a client
//   reads the mapping when it is told of the change, which must still be the character's then.
// - mouse buttons: left 1, right 3, middle 2, X1 8, X2 9; the vertical wheel in notches of 120
//   as buttons 4 (away from the user) and 5, the horizontal one as 6 (left) and 7 (right); a
//   remainder smaller than a notch is kept for the next record of the same wheel.
// - MOUSEEVENTF_MOVE with MOUSEEVENTF_ABSOLUTE: 0..65535 across the virtual desktop (with
//   MOUSEEVENTF_VIRTUALDESK) or the primary screen, which are both the root window here, mapped
//   to the nearest pixel (0 the first, 65535 the last); without MOUSEEVENTF_ABSOLUTE, a relative
//   move in pixels. Keyboard records with a virtual-key code only are not sent.
// Without a display nothing is injected and SendInput answers 0.
//
// Thread safety: any thread; one call's records are injected in order, without another call's
// between them.
#pragma once

#include <cstdint>
#include <span>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {

// INPUT.type
inline constexpr uint32_t kInputMouse = 0;
inline constexpr uint32_t kInputKeyboard = 1;

// MOUSEINPUT.dwFlags
inline constexpr uint32_t kMouseMove = 0x0001;
inline constexpr uint32_t kMouseLeftDown = 0x0002;
inline constexpr uint32_t kMouseLeftUp = 0x0004;
inline constexpr uint32_t kMouseRightDown = 0x0008;
inline constexpr uint32_t kMouseRightUp = 0x0010;
inline constexpr uint32_t kMouseMiddleDown = 0x0020;
inline constexpr uint32_t kMouseMiddleUp = 0x0040;
inline constexpr uint32_t kMouseXDown = 0x0080;
inline constexpr uint32_t kMouseXUp = 0x0100;
inline constexpr uint32_t kMouseWheel = 0x0800;
inline constexpr uint32_t kMouseHWheel = 0x1000;
inline constexpr uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr uint32_t kMouseAbsolute = 0x8000;
// MOUSEINPUT.mouseData of the X buttons (a wheel's is in notches of kWheelDelta, ui_constants.hpp)
inline constexpr int32_t kXButton1 = 1;
inline constexpr int32_t kXButton2 = 2;

// KEYBDINPUT.dwFlags
inline constexpr uint32_t kKeyExtended = 0x0001;
inline constexpr uint32_t kKeyUp = 0x0002;
inline constexpr uint32_t kKeyUnicode = 0x0004;
inline constexpr uint32_t kKeyScanCode = 0x0008;

struct InputRecord {
  uint32_t type = kInputMouse;
  // Mouse: dx, dy, mouseData, dwFlags.
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouse_data = 0;
  // Keyboard: wVk, wScan, dwFlags (the same `flags` member as the mouse's).
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t flags = 0;

  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

class SyntheticInput {
 public:
  virtual ~SyntheticInput() = default;
  // Injects the records in order; the number injected (0 when none could be).
  virtual uint32_t SendInput(std::span<const InputRecord> records) = 0;
};

}  // namespace vls::platform
