// Input records the tests send through SyntheticInput: text typed as Unicode key presses and
// releases, and a left click at a screen position.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/internal/platform/synthetic_input.hpp"
#include "base/utf16.hpp"

namespace vls::platform {

inline std::vector<InputRecord> TypedTextRecords(std::string_view text) {
  std::vector<InputRecord> records;
  for (char16_t unit : base::EncodeUTF16(text)) {
    for (bool up : {false, true}) {
      records.push_back(
          {.type = kInputKeyboard, .scan = unit, .flags = kKeyUnicode | (up ? kKeyUp : 0u)});
    }
  }
  return records;
}

// A move to (x, y) of a screen_w x screen_h screen in absolute units, then a left press and
// release.
inline std::vector<InputRecord> LeftClickRecords(int x, int y, int screen_w, int screen_h) {
  const auto abs = [](int v, int size) { return v * 65535 / (size - 1); };
  return {{.dx = abs(x, screen_w), .dy = abs(y, screen_h), .flags = kMouseMove | kMouseAbsolute},
          {.flags = kMouseLeftDown},
          {.flags = kMouseLeftUp}};
}

}  // namespace vls::platform
