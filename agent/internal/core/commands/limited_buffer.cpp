/*
 * Keeps the start of the stream and drops whatever comes after the cap.
 */
#include "agent/internal/core/commands/limited_buffer.hpp"

#include <algorithm>

namespace vls::core {

size_t limitedBuffer::Write(std::string_view data) {
  // The comparison keeps the unsigned subtraction from wrapping when buf is already longer than
  // max.
  size_t room = buf.size() < max ? max - buf.size() : 0;
  size_t taken = std::min(room, data.size());
  buf.append(data.substr(0, taken));
  if (taken < data.size()) truncated = true;
  return data.size();
}

}  // namespace vls::core
