/*
 * Turns a gateway URL into a ready WebSocket: the URL is checked, a transport connects, the
 * upgrade runs over that connection, and the result is wrapped behind the GatewaySocket interface.
 * Connecting and upgrading share one deadline, and a failure at either step returns before a
 * socket exists. Once dialled, calls pass straight to netpath, except that a read ended by the
 * peer's close has its error translated.
 */
#include "agent/internal/core/gateway/gateway_socket.hpp"

#include <boost/url/parse.hpp>

#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "base/unicode.hpp"

namespace vls::core {

namespace {

// The gateway's side of netpath's WebSocket: a close from the peer is a CloseError.
class NetpathSocket final : public GatewaySocket {
 public:
  explicit NetpathSocket(netpath::WebSocket ws) : ws_(std::move(ws)) {}

  base::Result<Message> read(const base::Context& ctx) override {
    base::Result<Message> message = ws_.Read(ctx);
    // Other errors, the end of `ctx` among them, pass through unchanged, so a CloseError from here
    // means that the peer closed.
    if (!message && base::Is(message.error(), netpath::ErrPeerClosed)) {
      netpath::WebSocket::CloseReason peer = ws_.PeerClose();
      return base::Fail(NewCloseError(peer.code, std::move(peer.reason)));
    }
    return message;
  }
  base::Error writeBinary(const base::Context& ctx, std::string_view data) override {
    return ws_.WriteBinary(ctx, data);
  }
  base::Error ping(const base::Context& ctx) override { return ws_.Ping(ctx); }
  base::Error close(const base::Context& ctx, uint16_t code, std::string_view reason) override {
    return ws_.Close(ctx, code, reason);
  }
  void abort() override { ws_.Abort(); }

 private:
  netpath::WebSocket ws_;
};

}  // namespace

base::Error checkGatewayURL(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !base::EqualFold(parsed->scheme(), "wss") || parsed->host_address().empty()) {
    return base::New("URL de gateway invalide");
  }
  return {};
}

base::Result<DialedSocket> DialGatewaySocket(const base::Context& parent, netpath::Dialer& dialer,
                                             const netpath::TLSConfig& tls, std::string_view url,
                                             const base::Clock& clock) {
  if (base::Error err = checkGatewayURL(url)) return base::Fail(err);
  // `*parsed` is a view into the characters of `url`, which must stay valid until the upgrade is
  // done.
  auto parsed = boost::urls::parse_uri(url);  // known to parse: checked just above
  auto [ctx, cancel] = base::WithTimeout(parent, kGatewayDialTimeout, clock);
  // Cancels the deadline's context on every return below, early failures included.
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};

  netpath::Transport transport(dialer, tls);
  base::Result<netpath::Conn> conn = transport.Connect(ctx, *parsed);
  if (!conn) return base::Fail(conn.error());

  netpath::WebSocket ws(*conn, kGatewayReadLimit);
  base::Result<std::string> chosen = ws.Handshake(ctx, parsed->encoded_host_and_port(),
                                                  parsed->encoded_target(), kGatewaySubprotocol);
  if (!chosen) {
    const auto* declined = base::As<netpath::DeclinedUpgradeError>(chosen.error());
    // A status of 0 is not reported as an HTTP answer: that error goes back as it came. A 403,
    // say, becomes an UpgradeError holding 403.
    if (declined && declined->status() != 0) {
      int status = declined->status();
      return base::Fail(base::Error(std::make_shared<UpgradeError>(
          status, fmt::format("websocket: bad handshake (HTTP {})", status))));
    }
    return base::Fail(chosen.error());
  }
  DialedSocket dialed;
  dialed.socket = std::make_shared<NetpathSocket>(std::move(ws));
  dialed.subprotocol = std::move(*chosen);
  return dialed;
}

}  // namespace vls::core
