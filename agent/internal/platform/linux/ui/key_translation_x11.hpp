// The keyboard of the X display as Windows reports it: a key's virtual-key code (from the
// keysym of its first level, so Shift+1 is still '1'), its scan code and extended flag, and the
// text it types in the current modifier state (xkbcommon, which follows the server's keymap and
// its changes).
#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string>

namespace vls::platform {

// The Windows virtual key of a keysym: letters 'A'..'Z', digits '0'..'9', the editing,
// navigation and modifier keys, F1..F24; another character gives VK_OEM_8 (0xDF), anything else
// 0 (no key message).
std::uint32_t VirtualKeyOfKeysym(xkb_keysym_t sym);
// Whether Windows marks the key extended (bit 24 of a key message's lParam).
bool IsExtendedKeysym(xkb_keysym_t sym);

struct TranslatedKey {
  std::uint32_t virtual_key = 0;  // 0: not a key Windows reports
  std::uint32_t scan_code = 0;
  bool extended = false;
  std::string text;  // UTF-8, empty when the key types nothing
};

// Used by the one thread that reads the connection's events.
class X11Keyboard {
 public:
  X11Keyboard() = default;
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  // Loads the keymap and asks the server for the events that change it; false when the server
  // lacks XKB (keys then give no message).
  bool Setup(xcb_connection_t* c);
  // An XKB event (new keyboard, new map, new modifier state) handled; false for another event.
  bool HandleEvent(const xcb_generic_event_t* event);
  // The core MappingNotify: the keymap is read again.
  void Reload();
  // The key in the current state (its press or release).
  TranslatedKey Translate(xcb_keycode_t keycode) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  std::int32_t device_ = -1;
  std::uint8_t first_event_ = 0;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
};

}  // namespace vls::platform
