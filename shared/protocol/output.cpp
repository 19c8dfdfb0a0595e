#include "shared/protocol/output.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace vls::protocol {

TruncatedOutput TruncateOutput(std::string_view output) {
  TruncatedOutput out;
  // Output longer than the limit is reported cut even when its invalid runs shrank it to fit:
  // what the technician reads is not all the command wrote.
  out.cut = output.size() > kMaxOutputBytes;
  out.text.reserve(std::min(output.size(), kMaxOutputBytes));
  bool in_invalid_run = false;
  while (!output.empty()) {
    // Most output is ASCII: copy a whole run of it at once, looking no further than the room
    // left and one byte more.
    const std::size_t room = kMaxOutputBytes - out.text.size();
    const std::size_t scan = std::min(output.size(), room + 1);
    std::size_t ascii = 0;
    while (ascii < scan && static_cast<unsigned char>(output[ascii]) < 0x80) ++ascii;
    if (ascii > 0) {
      out.text.append(output.substr(0, std::min(ascii, room)));
      if (ascii > room) {
        out.cut = true;
        break;
      }
      in_invalid_run = false;
      output.remove_prefix(ascii);
      continue;
    }
    const base::DecodedRune r = base::DecodeRune(output);
    const bool invalid = r.rune == base::kRuneError && r.width == 1;
    // An invalid run is one "?"; a valid character is copied as it is. Replacing never makes a
    // run longer, so output within the limit is never cut.
    const std::string_view piece = invalid ? std::string_view("?") : output.substr(0, r.width);
    if (!(invalid && in_invalid_run)) {
      if (out.text.size() + piece.size() > kMaxOutputBytes) {
        out.cut = true;
        break;
      }
      out.text.append(piece);
    }
    in_invalid_run = invalid;
    output.remove_prefix(r.width);
  }
  return out;
}

}  // namespace vls::protocol
