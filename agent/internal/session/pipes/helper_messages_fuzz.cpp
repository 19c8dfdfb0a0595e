// libFuzzer target: readMsg over any bytes. Built only with VLS_FUZZ.
//
// Properties: every message read is at most 16 MiB, and written again by writeMsg it gives
// back exactly the bytes it was read from, so that reading and writing agree on the framing;
// reading stops at the first error, never past the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  vls::platform::FakeReadingEnd reader(input);
  vls::platform::FakeReadingEnd rewritten("");
  for (;;) {
    auto msg = vls::session::readMsg(reader);
    if (!msg) break;
    if (msg->payload.size() > vls::session::kMaxHelperPayload) __builtin_trap();
    if (vls::session::writeMsg(rewritten, msg->kind, msg->payload)) __builtin_trap();
  }
  // What was read whole is a prefix of the input, message by message.
  if (input.compare(0, rewritten.Written().size(), rewritten.Written()) != 0) __builtin_trap();
  return 0;
}
