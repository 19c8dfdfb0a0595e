/*
 * Opens the session stream and wraps it for the relay. The function netpathRelayDial returns
 * passes its arguments to Dial, which checks the URL, connects over TLS, then does the WebSocket
 * handshake, returning the first error it meets. The connected WebSocket moves into a
 * NetpathRelaySocket, which forwards each call to it and keeps no state of its own.
 */
#include "agent/internal/session/transport/relay_socket.hpp"

#include <openssl/ssl.h>

#include <boost/url/parse.hpp>

#include "agent/internal/netpath/tls.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "base/unicode.hpp"

namespace vls::session {

namespace {

// Frames go out in pieces of this size, so that a keepalive ping waits for one piece at most.
constexpr size_t kFramePiece = 64 * 1024;

// Views the same bytes without a copy, so the result is valid only as long as `data` is.
std::string_view AsText(protocol::ByteView data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

class NetpathRelaySocket final : public RelaySocket {
 public:
  explicit NetpathRelaySocket(netpath::WebSocket ws) : ws_(std::move(ws)) {}

  base::Result<Message> read(const base::Context& ctx) override { return ws_.Read(ctx); }
  base::Error writeText(const base::Context& ctx, std::string_view data) override {
    return ws_.WriteText(ctx, data);
  }
  // A 200,000-byte frame, for example, makes three pieces of 65,536 bytes and a last one of 3,392.
  base::Error writeBinary(const base::Context& ctx, protocol::ByteView data) override {
    return ws_.WriteBinaryInFragments(ctx, AsText(data), kFramePiece);
  }
  base::Error ping(const base::Context& ctx) override { return ws_.Ping(ctx); }
  void abort() override { ws_.Abort(); }

 private:
  netpath::WebSocket ws_;
};

base::Result<DialedRelaySocket> Dial(const base::Context& ctx, netpath::Dialer& dialer,
                                     std::string_view url, const config::CertPool& roots) {
  auto parsed = boost::urls::parse_uri(url);
  // URL schemes ignore case, so "WSS" passes as well.
  if (!parsed || !base::EqualFold(parsed->scheme(), "wss") || parsed->host_address().empty()) {
    return base::Fail(base::New("URL du flux de session invalide"));
  }
  netpath::TLSConfig tls;
  tls.min_version = TLS1_3_VERSION;
  tls.roots = roots;
  netpath::Transport transport(dialer, std::move(tls));
  base::Result<netpath::Conn> conn = transport.Connect(ctx, *parsed);
  if (!conn) return base::Fail(conn.error());

  netpath::WebSocket ws(*conn, kRelayReadLimit);
  base::Result<std::string> chosen = ws.Handshake(ctx, parsed->encoded_host_and_port(),
                                                  parsed->encoded_target(), kRelaySubprotocol);
  // The server's choice is handed back unjudged: the caller decides whether to accept it.
  if (!chosen) return base::Fail(chosen.error());
  DialedRelaySocket dialed;
  dialed.socket = std::make_shared<NetpathRelaySocket>(std::move(ws));
  dialed.subprotocol = std::move(*chosen);
  return dialed;
}

}  // namespace

RelayDial netpathRelayDial(netpath::Dialer& dialer) {
  return [&dialer](const base::Context& ctx, std::string_view url, const config::CertPool& roots) {
    return Dial(ctx, dialer, url, roots);
  };
}

}  // namespace vls::session
