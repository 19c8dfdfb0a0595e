/*
 * Turns the handle of the cursor on screen into a CSS name. The first call loads the standard
 * cursors and keys their names by handle; later calls only ask which cursor is shown and look its
 * handle up, with "default" for whatever is not found.
 */
#include "agent/internal/session/capture/cursor_shape.hpp"

#include <cstdint>

namespace vls::session {
namespace {

struct SystemCursor {
  std::uint16_t id;
  std::string_view css;
};

constexpr SystemCursor kSystemCursors[] = {
    {platform::kIdcArrow, "default"},
    {platform::kIdcIBeam, "text"},
    {platform::kIdcWait, "wait"},
    {platform::kIdcCross, "crosshair"},
    {platform::kIdcUpArrow, "default"},
    {platform::kIdcSizeNwse, "nwse-resize"},
    {platform::kIdcSizeNesw, "nesw-resize"},
    {platform::kIdcSizeWe, "ew-resize"},
    {platform::kIdcSizeNs, "ns-resize"},
    {platform::kIdcSizeAll, "move"},
    {platform::kIdcNo, "not-allowed"},
    {platform::kIdcHand, "pointer"},
    {platform::kIdcAppStarting, "progress"},
    {platform::kIdcHelp, "help"},
};

}  // namespace

std::string_view CursorShapes::Current() {
  std::call_once(built_, [this] {
    for (const SystemCursor& c : kSystemCursors) {
      const platform::Hcursor handle = cursors_->LoadCursor(c.id);
      // A null handle is kept out of the keys, and emplace keeps the first name if two ids answer
      // the same handle.
      if (handle != platform::Hcursor{}) table_.emplace(handle, c.css);
    }
  });
  platform::CursorInfo info;
  if (!cursors_->GetCursorInfo(info) || !info.showing) return "default";
  auto it = table_.find(info.cursor);
  return it == table_.end() ? std::string_view("default") : it->second;
}

}  // namespace vls::session
