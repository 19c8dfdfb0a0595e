// The cursor on X11 (cursors.hpp): XFixes' image of the current cursor, its serial as its
// handle, and the system cursors by their X cursor names:
//   arrow "left_ptr", I-beam "xterm", wait "watch", cross "crosshair", up arrow "sb_up_arrow",
//   NW-SE "bottom_right_corner", NE-SW "bottom_left_corner", W-E "sb_h_double_arrow",
//   N-S "sb_v_double_arrow", all "fleur", no "circle", hand "hand2",
//   app starting "left_ptr_watch", help "question_arrow".
// X11 has no hidden state to read: a cursor with an image is shown.
#pragma once

#include <memory>

#include "agent/internal/platform/cursors.hpp"
#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"

namespace vls::platform {

std::shared_ptr<Cursors> NewCursorsX11(std::shared_ptr<CaptureConnectionX11> connection);

}  // namespace vls::platform
