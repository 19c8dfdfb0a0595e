#include "agent/internal/platform/linux/desktop/key_codes_x11.hpp"

namespace vls::platform {
namespace {

// X adds this to every evdev code.
constexpr int kEvdevOffset = 8;
// The largest set-1 make code without a prefix that evdev numbers the same way (F12).
constexpr uint16_t kLastPlainCode = 0x58;

struct Extended {
  uint16_t scan;
  uint8_t evdev;
};

constexpr Extended kExtended[] = {
    {0x1C, 96},   // KEY_KPENTER
    {0x1D, 97},   // KEY_RIGHTCTRL
    {0x35, 98},   // KEY_KPSLASH
    {0x37, 99},   // KEY_SYSRQ (Print Screen)
    {0x38, 100},  // KEY_RIGHTALT
    {0x47, 102},  // KEY_HOME
    {0x48, 103},  // KEY_UP
    {0x49, 104},  // KEY_PAGEUP
    {0x4B, 105},  // KEY_LEFT
    {0x4D, 106},  // KEY_RIGHT
    {0x4F, 107},  // KEY_END
    {0x50, 108},  // KEY_DOWN
    {0x51, 109},  // KEY_PAGEDOWN
    {0x52, 110},  // KEY_INSERT
    {0x53, 111},  // KEY_DELETE
    {0x5B, 125},  // KEY_LEFTMETA
    {0x5C, 126},  // KEY_RIGHTMETA
    {0x5D, 127},  // KEY_COMPOSE (the context-menu key)
};

}  // namespace

uint8_t KeyCodeOfScanCode(uint16_t scan, bool extended) {
  if (!extended) {
    if (scan == 0 || scan > kLastPlainCode) return 0;
    return static_cast<uint8_t>(scan + kEvdevOffset);
  }
  for (const Extended& e : kExtended) {
    if (e.scan == scan) return static_cast<uint8_t>(e.evdev + kEvdevOffset);
  }
  return 0;
}

}  // namespace vls::platform
