// The fallback tunnel: a WebSocket over TLS to the gateway's relay, carrying the connection's
// bytes as binary messages.
#include <boost/url/parse.hpp>

#include "agent/internal/netpath/connect_via.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/tcp.hpp"
#include "agent/internal/netpath/tls.hpp"
#include "agent/internal/netpath/websocket.hpp"

namespace vls::netpath {

namespace {

constexpr std::string_view kSubprotocol = "vls.tunnel.v1";
// Bounds the whole set-up, from the proxy or TCP dial to the WebSocket upgrade; the TLS step keeps
// its own 15 s limit within it.
constexpr base::Duration kTunnelHandshake = std::chrono::seconds(20);
constexpr size_t kReadLimit = 8 * 1024 * 1024;

}  // namespace

base::Result<Conn> Dialer::DialTunnel(const base::Context& parent, const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return base::Fail(base::Errorf("{}", parsed.error().message()));
  std::string host = parsed->host_address();
  std::string port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                   : std::string("443");
  std::string host_port = JoinHostPort(host, port);

  auto [ctx, cancel] = base::WithTimeout(parent, kTunnelHandshake, *options_.clock);
  // Cancels the context on each way out, success included, so the time limit covers the set-up and
  // not the life of the tunnel.
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};

  auto proxy = ProxyFor(host_port);
  if (!proxy) return base::Fail(proxy.error());
  auto raw = *proxy
                 ? connectVia(ctx, **proxy, host_port, options_.host_names.get(), *options_.clock)
                 : DialTcp(ctx, options_.host_names.get(), host, port);
  if (!raw) return base::Fail(raw.error());

  TLSConfig tls_config;
  // Lower than the TLSConfig default of 1.3, for this outer connection only.
  tls_config.min_version = TLS1_2_VERSION;
  tls_config.roots = options_.tunnel_roots;
  auto context = NewClientContext(tls_config);
  if (!context) {
    // raw is still ours to close here; once TLSClient has it, a failed handshake closes it.
    raw->Close();
    return base::Fail(context.error());
  }
  auto tls = TLSClient(ctx, *raw, *context, host, kTLSHandshakeTimeout, *options_.clock);
  if (!tls) return base::Fail(tls.error());

  WebSocket ws(*tls, kReadLimit);
  std::string host_header = parsed->has_port() ? host_port : host;
  base::Result<std::string> chosen =
      ws.Handshake(ctx, host_header, parsed->encoded_target(), kSubprotocol);
  if (!chosen) return base::Fail(chosen.error());
  // The upgrade itself has succeeded by now, so the open connection must be dropped explicitly.
  if (*chosen != kSubprotocol) {
    ws.Abort();
    return base::Fail(base::New("tunnel : sous-protocole refusé"));
  }
  return Conn(ws.AsByteStream());
}

}  // namespace vls::netpath
