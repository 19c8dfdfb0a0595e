// Set-1 scan codes as X key codes: the evdev code of the same key + 8. Scan codes without the E0
// prefix are the evdev codes themselves (KEY_ESC 1 ... KEY_F12 88); the extended ones come from
// a table.
#pragma once

#include <cstdint>

namespace vls::platform {

// The X key code of the key; 0 when it has none.
uint8_t KeyCodeOfScanCode(uint16_t scan, bool extended);

}  // namespace vls::platform
