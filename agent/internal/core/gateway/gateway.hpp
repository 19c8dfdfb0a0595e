// The real gateway session of the main loop: dials the WebSocket with the device certificate
// and runs one conn on it.
//
// Threads: session is called from Run's thread, one call at a time.
#pragma once

#include <memory>

#include "agent/internal/core/gateway/conn.hpp"
#include "agent/internal/netpath/dialer.hpp"

namespace vls::core {

class AgentGateway final : public GatewaySession {
 public:
  // `agent` outlives this object.
  AgentGateway(AgentServices& agent, std::shared_ptr<netpath::Dialer> dialer, ConnDeps deps)
      : agent_(agent), dialer_(std::move(dialer)), deps_(std::move(deps)) {}

  // Dials `state.gateway_url` (wss only) within 40 s: TLS 1.3, `pool` as the only roots,
  // `certificate` as the client certificate, sub-protocol "vls.agent.v1" required. HTTP 401 at
  // the dial is errCertRefused (" (HTTP 401)"), 403 errRevoked; redirects are not followed.
  // Then runs the connection and returns its error; the socket is closed at once on the way out.
  base::Error session(const base::Context& ctx, const config::State& state,
                      const config::CertPool& pool,
                      const identity::ClientCertificate& certificate) override;

 private:
  AgentServices& agent_;
  std::shared_ptr<netpath::Dialer> dialer_;
  ConnDeps deps_;
};

}  // namespace vls::core
