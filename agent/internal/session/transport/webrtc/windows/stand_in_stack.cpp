#include "agent/internal/session/transport/webrtc/stack.hpp"

namespace vls::session::webrtc {
namespace {

// No ICE, DTLS or SCTP library is built for Windows yet: the session runs on the relay alone.
class StandInStack final : public Stack {
 public:
  base::Result<std::unique_ptr<PeerConnection>> NewPeerConnection(const Settings&,
                                                                  PeerHandlers) override {
    return base::Fail(base::New("lien direct WebRTC indisponible sur cette plateforme"));
  }
};

}  // namespace

std::unique_ptr<Stack> NewStack() { return std::make_unique<StandInStack>(); }

}  // namespace vls::session::webrtc
