// A person's pointer and keyboard on an X server of the test's own, through XTest: a move, a
// left click, and typed text. Header-only, for the tests that drive windows the way a user does.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

namespace vls::platform {

// Moves the pointer to the screen position (x, y).
inline void MovePointerForTests(const XvfbForTests& x, int to_x, int to_y) {
  xcb_test_fake_input(x.Connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.Screen()->root,
                      static_cast<std::int16_t>(to_x), static_cast<std::int16_t>(to_y), 0);
  xcb_flush(x.Connection());
}

// Presses and releases the left button at the screen position (x, y).
inline void ClickForTests(const XvfbForTests& x, int at_x, int at_y) {
  MovePointerForTests(x, at_x, at_y);
  for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
    xcb_test_fake_input(x.Connection(), type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  xcb_flush(x.Connection());
}

// The first keycode whose unshifted keysym is `sym`; 0 when the keyboard has none.
inline xcb_keycode_t KeycodeForTests(const XvfbForTests& x, xcb_keysym_t sym) {
  xcb_connection_t* c = x.Connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr);
  if (!reply) return 0;
  const int per = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  xcb_keycode_t found = 0;
  for (int i = 0; i < count && found == 0; ++i) {
    if (syms[i * per] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  std::free(reply);
  return found;
}

// Types `text` where the X input focus is: lower-case letters, digits, "-" and " ", whose
// keysyms are their ASCII codes. False, with nothing typed, when a character has no key.
inline bool TypeForTests(const XvfbForTests& x, std::string_view text) {
  std::vector<xcb_keycode_t> keys;
  for (char ch : text) {
    const xcb_keycode_t key = KeycodeForTests(x, static_cast<unsigned char>(ch));
    if (key == 0) return false;
    keys.push_back(key);
  }
  for (xcb_keycode_t key : keys) {
    for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
      xcb_test_fake_input(x.Connection(), type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
  }
  xcb_flush(x.Connection());
  return true;
}

}  // namespace vls::platform
