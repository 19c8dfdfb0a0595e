// One captured frame on its way from the capture loop to the viewer's transport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vls::session {

struct outFrame {
  std::vector<std::uint8_t> data;  // a tiles frame (kind 1) or a video frame (kind 3)
  int level = 0;                   // the quality level it was encoded at, 0..4
  std::string cursor;              // CSS cursor name, empty when drawn into the picture
  std::int64_t probe = 0;          // the viewer's probe it first shows, 0 for none
  std::uint64_t generation = 0;    // the desktop generation it was captured on
};

}  // namespace vls::session
