#include "agent/internal/core/gateway/gateway.hpp"

#include "agent/internal/core/neighbours/errors.hpp"

namespace vls::core {

base::Error AgentGateway::session(const base::Context& ctx, const config::State& state,
                                  const config::CertPool& pool,
                                  const identity::ClientCertificate& certificate) {
  netpath::TLSConfig tls;
  tls.min_version = TLS1_3_VERSION;
  tls.roots = pool;
  tls.certificate = certificate;
  base::Result<DialedSocket> dialed =
      DialGatewaySocket(ctx, *dialer_, tls, state.gateway_url, *agent_.basics().clock);
  if (!dialed) {
    if (const auto* upgrade = base::As<UpgradeError>(dialed.error())) {
      if (upgrade->status() == 401) return base::Errorf("{} (HTTP 401)", errCertRefused);
      if (upgrade->status() == 403) return errRevoked;
    }
    return dialed.error();
  }
  std::shared_ptr<GatewaySocket> socket = dialed->socket;
  struct Abort {
    std::shared_ptr<GatewaySocket> s;
    ~Abort() { s->abort(); }
  } abort{socket};
  if (dialed->subprotocol != kGatewaySubprotocol) {
    return base::New("sous-protocole non négocié");
  }
  conn c(agent_, socket, certificate, pool, deps_);
  return c.run(ctx);
}

}  // namespace vls::core
