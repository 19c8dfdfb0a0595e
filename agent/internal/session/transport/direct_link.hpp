// The session's direct WebRTC path to the viewer. The viewer makes the offer and opens the data
// channels; the device answers and, while the "frames" channel is open and the connection holds,
// sends the frames and their marks over it instead of the relay. All signalling (offer, answer,
// candidates, path announcements) travels over the relay's session stream: the viewer's signals
// come in through Signal, the link's go out through Outbound.
//
// Path: "RELAY" at creation (announced to nobody), "DIRECT" when the "frames" channel opens or
// the connection becomes connected with it open, "RELAY" again when the channel closes, the
// connection is disconnected, failed or closed, a piece cannot be sent, or the channel's buffer
// stayed above kDirectFrameRoom for kDirectRoomWait; each real change is announced once with a
// "path" signal. After Demote or Close the link never becomes direct again.
//
// Threads: the stack's handlers only hand their work over (inputs and the low-buffer token at
// once, open, close and state changes to a task of the link), so no handler ever waits for the
// link's lock while a sender holding it waits for the stack; local candidates take the lock
// briefly, as no sender waits for the stack under it. Close returns once no handler can reach
// the link any more.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/webrtc/stack.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

// The link's queues: the viewer's signals waiting for the signal task, Outbound, Inputs.
inline constexpr size_t kDirectSignalQueue = 64;
inline constexpr size_t kDirectOutboundQueue = 128;
inline constexpr size_t kDirectInputQueue = 128;
// Viewer candidates kept until the offer is applied; local candidates kept until the answer.
inline constexpr size_t kDirectPendingCandidates = 64;
inline constexpr size_t kDirectEarlyCandidates = 64;
// The longest input text taken from the "input" channel.
inline constexpr size_t kDirectInputMax = 1024;
// The "frames" channel: its low threshold, the bytes that may wait in it before a sender waits,
// and how long one piece may wait for room before the path falls back to the relay.
inline constexpr std::uint64_t kDirectLowThreshold = 262144;
inline constexpr std::uint64_t kDirectFrameRoom = 1048576;
inline constexpr std::chrono::seconds kDirectRoomWait{3};

// "aucun serveur STUN"
extern const base::Error errNoStunServer;

// The link over `stack`, with the offer's STUN URLs (none: errNoStunServer); loopback candidates
// only when asked (tests). The stack's error when the peer connection cannot be made. `stack`
// and `clock` must outlive the link. The link is ready for the viewer's offer when it returns.
base::Result<std::unique_ptr<Link>> newDirectLink(webrtc::Stack& stack,
                                                  const std::vector<std::string>& stunURLs,
                                                  bool includeLoopback,
                                                  const base::Clock& clock = base::SystemClock());

}  // namespace vls::session
