// The CSS name of the cursor shown, for a viewer that draws the cursor itself: the 14 standard
// system cursors by their handles, anything else "default".
//
// Thread safety: any thread (the table is built once, under a lock, at the first call).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "agent/internal/platform/cursors.hpp"

namespace vls::session {

class CursorShapes {
 public:
  explicit CursorShapes(std::shared_ptr<platform::Cursors> cursors)
      : cursors_(std::move(cursors)) {}

  // The name of the cursor shown now: its system cursor's name when it is shown and is one of
  // them; "default" when it is hidden, another cursor, or the call failed. The names are those
  // of protocol::CursorNames.
  std::string_view Current();

 private:
  std::shared_ptr<platform::Cursors> cursors_;
  std::once_flag built_;
  // By the handle LoadCursor answered; a cursor whose load failed is left out.
  std::map<platform::Hcursor, std::string_view> table_;
};

}  // namespace vls::session
