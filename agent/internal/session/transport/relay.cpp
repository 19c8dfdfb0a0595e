/*
 * Turns a stream address and token into an end reason in two stages. Open yields a socket on which
 * the token has been written, or null, and relayRun then works that socket until a reason is
 * known. A failure in Open returns before the session or the link has been touched.
 */
#include "agent/internal/session/transport/relay.hpp"

#include "agent/internal/session/transport/relay_run.hpp"
#include "shared/protocol/viewer_auth.hpp"

namespace vls::session {

namespace {

// The open, authenticated stream; null when it could not be had in time.
std::shared_ptr<RelaySocket> Open(const base::Context& ctx, std::string_view url,
                                  const config::CertPool& roots, std::string_view token,
                                  const RelayOptions& options) {
  const base::Clock& clock = *options.clock;
  std::shared_ptr<RelaySocket> socket;
  {
    // The dial and the token have separate limits: a dial that takes 39 s still leaves the token
    // its full 10 s.
    auto [open, cancel] = base::WithTimeout(ctx, kRelayOpenTimeout, clock);
    base::Result<DialedRelaySocket> dialed = options.dial(open, url, roots);
    cancel();
    if (!dialed) return nullptr;
    socket = std::move(dialed->socket);
    // No sub-protocol at all is a relay that predates it; another one is a different service.
    if (!dialed->subprotocol.empty() && dialed->subprotocol != kRelaySubprotocol) {
      socket->abort();
      return nullptr;
    }
  }
  base::Result<std::string> auth = protocol::ViewerAuthMessage(token);
  base::Error written = auth ? base::Error() : auth.error();
  if (!written) {
    auto [write, cancel] = base::WithTimeout(ctx, kRelayAuthTimeout, clock);
    written = socket->writeText(write, *auth);
    cancel();
  }
  // Covers both a token that could not be made into a message and one that could not be written.
  if (written) {
    socket->abort();
    return nullptr;
  }
  return socket;
}

}  // namespace

std::string Relay(const base::Context& ctx, std::string_view url, const config::CertPool& roots,
                  std::string_view token, RelaySession& session, Link* link,
                  const RelayOptions& options) {
  std::shared_ptr<RelaySocket> socket = Open(ctx, url, roots, token, options);
  if (!socket) return std::string(end_reason::kConnectTimeout);
  relayRun run(ctx, std::move(socket), session, link, *options.clock);
  run.start();
  std::string reason = run.awaitEnd();
  // Must run before `run` goes out of scope, whose destructor aborts the socket the notice needs.
  run.finalise(reason);
  return reason;
}

}  // namespace vls::session
