// The fallback tunnel: a WebSocket over TLS to the gateway's relay, carrying the connection's
// bytes as binary messages.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <cstring>

#include "agent/internal/netpath/connect_via.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/io.hpp"
#include "agent/internal/netpath/tcp.hpp"
#include "agent/internal/netpath/tls.hpp"

namespace vls::netpath {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// How Beast ends a WebSocket over one of our streams: the stream is simply closed (the TLS
// close_notify is not waited for, as with a plain TCP teardown).
void beast_close_socket(StreamRef& stream) { stream.stream().Close(); }

void teardown(beast::role_type, StreamRef& stream, error_code& ec) {
  stream.stream().Close();
  ec = {};
}
template <typename Handler>
void async_teardown(beast::role_type, StreamRef& stream, Handler&& handler) {
  stream.stream().Close();
  asio::post(stream.get_executor(),
             [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code()); });
}

namespace {

constexpr std::string_view kSubprotocol = "vls.tunnel.v1";
constexpr base::Duration kTunnelHandshake = std::chrono::seconds(20);
constexpr size_t kReadLimit = 8 * 1024 * 1024;

class TunnelStream final : public AsyncStream, public std::enable_shared_from_this<TunnelStream> {
 public:
  explicit TunnelStream(Conn tls) : tls_(std::move(tls)), ws_(StreamRef(tls_.stream())) {
    ws_.read_message_max(kReadLimit);
    ws_.binary(true);
  }

  websocket::stream<StreamRef>& ws() { return ws_; }

  asio::any_io_executor get_executor() override { return tls_.stream()->get_executor(); }

  void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
    if (incoming_.size() > 0) {
      size_t n = asio::buffer_copy(buffer, incoming_.data());
      incoming_.consume(n);
      asio::post(get_executor(),
                 [h = std::move(handler), n]() mutable { std::move(h)(error_code(), n); });
      return;
    }
    auto self = shared_from_this();
    // Beast needs a handler bound to a full executor; the type-erased one only has a
    // completion executor, so the stream's own executor is bound here.
    ws_.async_read(incoming_,
                   asio::bind_executor(get_executor(), [self, buffer, h = std::move(handler)](
                                                           error_code ec, size_t) mutable {
                     if (ec == websocket::error::closed) ec = asio::error::eof;
                     if (ec) return std::move(h)(ec, 0);
                     // An empty message carries nothing: wait for the next one.
                     self->AsyncReadSome(buffer, std::move(h));
                   }));
  }

  void AsyncWriteSome(asio::const_buffer buffer, IoHandler handler) override {
    ws_.async_write(buffer,
                    asio::bind_executor(get_executor(),
                                        [h = std::move(handler)](error_code ec, size_t n) mutable {
                                          std::move(h)(ec, n);
                                        }));
  }
  void Cancel() override { tls_.stream()->Cancel(); }
  void Close() override { tls_.stream()->Close(); }
  std::string LocalAddr() const override { return tls_.LocalAddr(); }
  std::string RemoteAddr() const override { return tls_.RemoteAddr(); }

 private:
  Conn tls_;
  websocket::stream<StreamRef> ws_;
  beast::flat_buffer incoming_;
};

}  // namespace

base::Result<Conn> Dialer::DialTunnel(const base::Context& parent, const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return base::Fail(base::Errorf("{}", parsed.error().message()));
  std::string host = parsed->host_address();
  std::string port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                   : std::string("443");
  std::string target(parsed->encoded_target());
  if (target.empty()) target = "/";
  std::string host_port = JoinHostPort(host, port);

  auto [ctx, cancel] = base::WithTimeout(parent, kTunnelHandshake, *options_.clock);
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
  tls_config.min_version = TLS1_2_VERSION;
  tls_config.roots = options_.tunnel_roots;
  auto context = NewClientContext(tls_config);
  if (!context) {
    raw->Close();
    return base::Fail(context.error());
  }
  auto tls = TLSClient(ctx, *raw, *context, host, kTLSHandshakeTimeout, *options_.clock);
  if (!tls) return base::Fail(tls.error());

  auto stream = std::make_shared<TunnelStream>(*tls);
  stream->ws().set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, kSubprotocol);
  }));
  auto response = std::make_shared<websocket::response_type>();
  std::string host_header = parsed->has_port() ? host_port : host;
  error_code ec = RunBlocking(
      ctx,
      [stream, response, host_header, target](auto done) {
        stream->ws().async_handshake(*response, host_header, target,
                                     [stream, done](error_code ec) { done(ec, 0); });
      },
      [stream] { stream->Close(); });
  if (ec) {
    asio::post(NetworkIo(), [stream] { stream->Close(); });
    if (base::Error err = ctx.Err()) return base::Fail(err);
    return base::Fail(base::Errorf("websocket: {}", ec.message()));
  }
  auto selected = response->find(beast::http::field::sec_websocket_protocol);
  if (selected == response->end() || selected->value() != kSubprotocol) {
    asio::post(NetworkIo(), [stream] { stream->Close(); });
    return base::Fail(base::New("tunnel : sous-protocole refusé"));
  }
  return Conn(stream);
}

}  // namespace vls::netpath
