// The messages of the session helper's pipe: a kind byte, a 32-bit little-endian payload
// length, then the payload. One task reads each end; every writer of an end goes through one
// lockedWriter, so that no message is ever split by another.
//
// The order on the pipe: "S" (service), then "D" (helper); after "D" with decision 0, "B"
// (service), then any of "C", "c", "R", "I", "F", "M", "X" in their directions, and at the end
// "E" from the helper or "Q" from the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/internal/platform/named_pipes.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

namespace helper_kind {
inline constexpr char kStart = 'S';           // service: the HelperConfig JSON, always first
inline constexpr char kDecision = 'D';        // helper: one byte, the consent decision
inline constexpr char kDesktop = 'B';         // service: the desktop information
inline constexpr char kDesktopRequest = 'C';  // helper: a desktop request JSON
inline constexpr char kDesktopReply = 'c';    // service: a desktop reply JSON
inline constexpr char kSignal = 'R';          // both ways: one signalling JSON
inline constexpr char kInput = 'I';           // service: one input event over the direct path
inline constexpr char kFrame = 'F';           // helper: one binary frame for the direct path
inline constexpr char kMark = 'M';            // helper: one frame mark JSON
inline constexpr char kLeaveDirect = 'X';     // helper: leaves the direct path
inline constexpr char kEnd = 'E';             // helper: the session's end reason
inline constexpr char kQuit = 'Q';            // service: quit
}  // namespace helper_kind

// The consent decisions of "D".
namespace helper_decision {
inline constexpr uint8_t kAccepted = 0;
inline constexpr uint8_t kDeclined = 1;
inline constexpr uint8_t kTimedOut = 2;
inline constexpr uint8_t kFailure = 3;
}  // namespace helper_decision

// The largest payload a reader takes: 16 MiB, that value included.
inline constexpr uint32_t kMaxHelperPayload = 16u << 20;
inline constexpr size_t kHelperHeaderSize = 5;

// "trame helper trop grande"
extern const base::Error errHelperFrameTooLarge;

struct helperMsg {
  char kind = 0;
  std::string payload;
};

// The five header bytes in one write, then the payload in a second one when it is not empty;
// the first error is returned. The length is not checked.
base::Error writeMsg(platform::PipeEnd& stream, char kind, std::string_view payload);

// One whole message; a short read or the end of the stream is the read's error; a length above
// kMaxHelperPayload is errHelperFrameTooLarge, with nothing more read.
base::Result<helperMsg> readMsg(platform::PipeEnd& stream);
// The same into `msg`, whose payload's memory is kept for the message after: the readers that
// loop over a pipe read every message into one helperMsg. On an error `msg` holds nothing of use.
base::Error readMsgInto(platform::PipeEnd& stream, helperMsg& msg);

// Serialises the writes of several tasks on one end, a whole message at a time.
class lockedWriter {
 public:
  explicit lockedWriter(platform::PipeEnd& stream) : stream_(stream) {}

  base::Error write(char kind, std::string_view payload);
  // Under the lock: sets the write deadline to now plus `timeout` (an error in setting it is
  // returned and nothing is written), writes the message, then clears the deadline.
  base::Error writeTimed(char kind, std::string_view payload, std::chrono::nanoseconds timeout);

 private:
  std::mutex mu_;
  platform::PipeEnd& stream_;
};

}  // namespace vls::session
