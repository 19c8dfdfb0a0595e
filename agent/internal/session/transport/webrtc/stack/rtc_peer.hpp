// The peer connection of the stack: ICE with libnice (controlled role), DTLS with
// OpenSSL over it, SCTP with usrsctp over that. See stack.hpp for the contract.
//
// Liveness is ours: libnice's keep-alive and failure timers are fixed at build time and its
// consent checks are off, so the peer sends an authenticated binding request on the selected
// pair every `keepalive` and counts every datagram libnice hands over as traffic;
// "disconnected" and "failed" follow from the silence. libnice keeps the answers to those
// requests to itself, so on an idle link the traffic is SCTP's heartbeat answers (one a second).
#pragma once

#include <memory>

#include "agent/internal/session/transport/webrtc/stack.hpp"

namespace vls::session::webrtc {

base::Result<std::unique_ptr<PeerConnection>> NewRtcPeerConnection(const Settings& settings,
                                                                   PeerHandlers handlers);

}  // namespace vls::session::webrtc
