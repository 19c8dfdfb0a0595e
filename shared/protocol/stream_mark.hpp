// Frame marks: the JSON text message that the agent sends right after each frame, on the same
// path, and that the viewer acknowledges with an "ack" input event.
//
//   {"t":"mark","n":12,"q":3,"s":1,"b":2500}          plus "c", "p" and "e" when set
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::protocol {

inline constexpr std::size_t kMaxFrameMarkSize = 128;

struct FrameMark {
  std::string t;       // "mark" once parsed; AppendFrameMark writes "mark" whatever it holds
  std::int64_t n = 0;  // the frame's number, 1 to 2,147,483,647
  std::int64_t q = 0;  // the frame's quality level, 0 to 4
  std::int64_t s = 1;  // 1, or 2 when the level sends frames at half resolution
  std::int64_t b = 0;  // the bit rate in kbit/s, 0 to 10,000,000
  std::string c;       // the pointer's cursor name (CursorNames), "" for none
  std::int64_t p = 0;  // the probe of the pointer move that this frame first shows, 0 for none
  std::int64_t e = 0;  // the desktop generation of the frame, 0 left out
};

// Appends the mark's compact JSON to `out`: t, n, q, s and b always; c when not empty; p and e
// when above zero.
void AppendFrameMark(std::string& out, const FrameMark& mark);

// Reads and checks a mark made by a helper process. Errors, first failure wins:
// "repère : taille invalide" (not 1 to 128 bytes), "repère illisible: <decoder error>",
// "mesure de déplacement invalide" (a `p` that is not an integer from 1 to 2,147,483,647),
// "génération de bureau invalide", "repère invalide" (any other member out of its bounds).
base::Result<FrameMark> ParseFrameMark(std::string_view data);

}  // namespace vls::protocol
