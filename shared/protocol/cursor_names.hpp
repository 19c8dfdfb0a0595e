// The pointer shapes that a frame mark may name: CSS cursor keywords, which the viewer applies
// as they are. The capturer's table of Windows cursors produces only these.
#pragma once

#include <array>
#include <string_view>

namespace vls::protocol {

inline constexpr std::array<std::string_view, 14> CursorNames = {
    "default", "none",        "text", "wait",      "progress",  "crosshair",   "pointer",
    "move",    "not-allowed", "help", "ew-resize", "ns-resize", "nwse-resize", "nesw-resize",
};

// Whether `name` is one of CursorNames (exactly, case included).
constexpr bool IsCursorName(std::string_view name) {
  for (std::string_view known : CursorNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace vls::protocol
