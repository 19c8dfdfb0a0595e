/*
 * Hands out the stack's factory: a stateless Stack whose NewPeerConnection passes settings and
 * handlers straight on to NewRtcPeerConnection, so separate stacks share nothing through this
 * object.
 */
#include "agent/internal/session/transport/webrtc/stack/rtc_peer.hpp"

namespace vls::session::webrtc {
namespace {

class RtcStack final : public Stack {
 public:
  base::Result<std::unique_ptr<PeerConnection>> NewPeerConnection(const Settings& settings,
                                                                  PeerHandlers handlers) override {
    return NewRtcPeerConnection(settings, std::move(handlers));
  }
};

}  // namespace

std::unique_ptr<Stack> NewStack() { return std::make_unique<RtcStack>(); }

}  // namespace vls::session::webrtc
