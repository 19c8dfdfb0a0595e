// The bound on a command's output before it goes back to the gateway in a CommandResult.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vls::protocol {

inline constexpr std::size_t kMaxOutputBytes = 262144;

struct TruncatedOutput {
  std::string text;  // valid UTF-8, at most kMaxOutputBytes bytes
  bool cut = false;  // true when part of the output had to be left out
};

// The output as valid UTF-8 of at most kMaxOutputBytes bytes, in one pass. Every run of bytes
// that is not valid UTF-8 becomes one "?"; the text stops before the first character that no
// longer fits, so no character is split. Valid output longer than the limit thus keeps its
// first 262,144 bytes less at most three; output that fits comes back whole and not cut. Output
// longer than the limit is always reported cut, even when its replaced runs made it fit.
TruncatedOutput TruncateOutput(std::string_view output);

}  // namespace vls::protocol
