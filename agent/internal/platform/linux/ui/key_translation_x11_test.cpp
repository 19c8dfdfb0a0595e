/*
 * Checks the two keysym functions against one table of expected results, without a display
 * connection or an X11Keyboard.
 */
#include "agent/internal/platform/linux/ui/key_translation_x11.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

TEST(VirtualKeyOfKeysymTest, MapsKeysymsAsWindowsNumbersKeys) {
  // The rows include ends of the computed ranges, such as F24 at 0x70 + 23 = 0x87, and Return
  // beside KP_Enter, which differ only in the extended flag. The last two cover the fallbacks: a
  // character without a row of its own, and a keysym with no character.
  struct Case {
    xkb_keysym_t sym;
    std::uint32_t virtual_key;
    bool extended;
  } cases[] = {
      {XKB_KEY_a, 'A', false},
      {XKB_KEY_Z, 'Z', false},
      {XKB_KEY_0, '0', false},
      {XKB_KEY_9, '9', false},
      {XKB_KEY_F1, 0x70, false},
      {XKB_KEY_F4, kVkF4, false},
      {XKB_KEY_F24, 0x87, false},
      {XKB_KEY_Return, kVkReturn, false},
      {XKB_KEY_KP_Enter, kVkReturn, true},
      {XKB_KEY_ISO_Left_Tab, kVkTab, false},
      {XKB_KEY_Shift_R, kVkShift, false},
      {XKB_KEY_Control_R, kVkControl, true},
      {XKB_KEY_Alt_L, kVkMenu, false},
      {XKB_KEY_Home, kVkHome, true},
      {XKB_KEY_Down, kVkDown, true},
      {XKB_KEY_Delete, kVkDelete, true},
      {XKB_KEY_eacute, 0xDF, false},
      {XKB_KEY_VoidSymbol, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualKeyOfKeysym(c.sym), c.virtual_key) << c.sym;
    EXPECT_EQ(IsExtendedKeysym(c.sym), c.extended) << c.sym;
  }
}

}  // namespace
}  // namespace vls::platform
