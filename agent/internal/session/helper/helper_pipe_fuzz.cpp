// libFuzzer target: what a session helper, which runs as the user, writes to the service's end
// of its pipe (the consent decision, then desktop requests, frames, marks, signals and the end
// reason), read by the service as its helper runner does, over any bytes. Built only with
// VLS_FUZZ.
//
// Properties: the decision is the first byte of a first "D" and a failure otherwise; the bridge
// ends with exactly one of the seven end reasons; every "C" before the end gets exactly one "c",
// and the broker sees only requests that ask for one thing, a worker operation it knows or a
// Ctrl+Alt+Del.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/session/helper/bridge.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"

namespace {

using namespace vls;
using namespace vls::session;

bool knownReason(std::string_view reason) {
  for (std::string_view r :
       {end_reason::kConnectTimeout, end_reason::kViewerDisconnected, end_reason::kExpired,
        end_reason::kDeviceReboot, end_reason::kUserTerminated, end_reason::kAgentClosed,
        end_reason::kWindowsLogon}) {
    if (reason == r) return true;
  }
  return false;
}

// The "C" messages of the input that come before the first "E", and whether the decision was
// the first message: counted with a reader of its own.
size_t requestsBeforeEnd(std::string_view input) {
  size_t requests = 0;
  bool first = true;
  while (input.size() >= kHelperHeaderSize) {
    const char kind = input[0];
    const uint32_t length = uint8_t(input[1]) | uint32_t(uint8_t(input[2])) << 8 |
                            uint32_t(uint8_t(input[3])) << 16 | uint32_t(uint8_t(input[4])) << 24;
    if (length > kMaxHelperPayload || input.size() - kHelperHeaderSize < length) break;
    input.remove_prefix(kHelperHeaderSize + length);
    if (first) {
      first = false;
      continue;
    }
    if (kind == helper_kind::kEnd) break;
    if (kind == helper_kind::kDesktopRequest) ++requests;
  }
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  platform::FakeReadingEnd pipe(input);

  const HelperDecision decision = ReadDecision(pipe);
  const bool decided = size > kHelperHeaderSize && input[0] == helper_kind::kDecision;
  if (decision.err && decision.decision != helper_decision::kFailure) __builtin_trap();
  if (!decision.err && (!decided || uint8_t(input[kHelperHeaderSize]) != decision.decision)) {
    __builtin_trap();
  }
  if (decision.err) return 0;

  lockedWriter writer(pipe);
  size_t brokered = 0;
  {
    Bridge bridge(pipe, writer, nullptr);
    bridge.desktop = [&](const DesktopRequest& request) {
      ++brokered;
      if (request.worker.has_value() == request.sas) __builtin_trap();
      DesktopReply reply;
      reply.sent = request.sas;
      return reply;
    };
    bridge.Run();
    auto reason = bridge.ended.TryReceive();
    if (!reason || !knownReason(*reason) || bridge.ended.TryReceive()) __builtin_trap();
  }

  // What the service wrote: "B", then one "c" per request.
  platform::FakeReadingEnd written(pipe.Written());
  auto announce = readMsg(written);
  if (!announce || announce->kind != helper_kind::kDesktop) __builtin_trap();
  size_t replies = 0;
  while (auto reply = readMsg(written)) {
    if (reply->kind != helper_kind::kDesktopReply) __builtin_trap();
    ++replies;
  }
  if (replies != requestsBeforeEnd(input) || brokered > replies) __builtin_trap();
  return 0;
}
