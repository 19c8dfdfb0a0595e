#include "agent/internal/core/gateway/gateway_socket.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <mutex>

#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/netpath/io.hpp"
#include "agent/internal/netpath/stream.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "base/sync.hpp"
#include "base/unicode.hpp"

namespace vls::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// The stream under the gateway WebSocket, a type of its own so that Beast's teardown hooks
// below are the core's: the WebSocket ends by closing the stream (no TLS close_notify wait).
class SocketStream : public netpath::StreamRef {
 public:
  using netpath::StreamRef::StreamRef;
};

void beast_close_socket(SocketStream& stream) { stream.stream().Close(); }

void teardown(beast::role_type, SocketStream& stream, error_code& ec) {
  stream.stream().Close();
  ec = {};
}

template <typename Handler>
void async_teardown(beast::role_type, SocketStream& stream, Handler&& handler) {
  stream.stream().Close();
  asio::post(stream.get_executor(),
             [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code()); });
}

namespace {

base::Error SocketError(const base::Context& ctx, const error_code& ec) {
  if (base::Error err = ctx.Err(); err && ec == asio::error::operation_aborted) return err;
  if (ec == asio::error::eof) return netpath::ErrEOF;
  return base::Errorf("websocket: {}", ec.message());
}

class BeastSocket final : public GatewaySocket, public std::enable_shared_from_this<BeastSocket> {
 public:
  explicit BeastSocket(netpath::Conn conn) : conn_(std::move(conn)), ws_(conn_.stream()) {
    ws_.read_message_max(kGatewayReadLimit);
    ws_.binary(true);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong_.Raise();
    });
  }

  websocket::stream<SocketStream>& ws() { return ws_; }

  // The end of `ctx` ends the wait, not the read of the stream: cancelling a WebSocket read
  // leaves the stream failed, and the close the connection then sends on its way out (1000 on
  // a stop) would never reach the gateway. The read still under way ends with the gateway's
  // answer to that close, or with abort; the next call takes its outcome.
  base::Result<Message> read(const base::Context& ctx) override {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (!reading_) {
      reading_ = true;
      startRead();
    }
    base::Result<int> ready = base::Select(ctx, {&reads_});
    if (!ready) return base::Fail(ready.error());
    std::optional<ReadOutcome> outcome = reads_.TryReceive();
    if (!outcome) return base::Fail(base::New("websocket: lecture perdue"));
    reading_ = false;
    if (outcome->ec == websocket::error::closed) {
      return base::Fail(NewCloseError(static_cast<uint16_t>(outcome->reason.code),
                                      std::string(outcome->reason.reason.c_str())));
    }
    if (outcome->ec) return base::Fail(SocketError(ctx, outcome->ec));
    return std::move(outcome->message);
  }

  base::Error writeBinary(const base::Context& ctx, std::string_view data) override {
    std::lock_guard lock(write_mu_);
    auto self = shared_from_this();
    error_code ec = netpath::RunBlocking(
        ctx,
        [self, data](auto done) {
          self->ws_.binary(true);
          self->ws_.async_write(
              asio::buffer(data.data(), data.size()),
              asio::bind_executor(self->ws_.get_executor(),
                                  [done](error_code ec, size_t n) { done(ec, n); }));
        },
        [self] { self->conn_.stream()->Cancel(); });
    return ec ? SocketError(ctx, ec) : base::Error();
  }

  base::Error ping(const base::Context& ctx) override {
    {
      std::lock_guard lock(write_mu_);
      pong_.TryTake();
      auto self = shared_from_this();
      error_code ec = netpath::RunBlocking(
          ctx,
          [self](auto done) {
            self->ws_.async_ping({}, asio::bind_executor(self->ws_.get_executor(),
                                                         [done](error_code ec) { done(ec, 0); }));
          },
          [self] { self->conn_.stream()->Cancel(); });
      if (ec) return SocketError(ctx, ec);
    }
    base::Result<int> got = base::Select(ctx, {&pong_});
    if (!got) return got.error();
    pong_.TryTake();
    return {};
  }

  base::Error close(const base::Context& ctx, uint16_t code, std::string_view reason) override {
    std::lock_guard lock(write_mu_);
    auto self = shared_from_this();
    websocket::close_reason why(static_cast<websocket::close_code>(code),
                                beast::string_view(reason.data(), reason.size()));
    error_code ec = netpath::RunBlocking(
        ctx,
        [self, why](auto done) {
          self->ws_.async_close(why, asio::bind_executor(self->ws_.get_executor(),
                                                         [done](error_code ec) { done(ec, 0); }));
        },
        [self] { self->conn_.stream()->Close(); });
    return ec ? SocketError(ctx, ec) : base::Error();
  }

  void abort() override { conn_.Close(); }

 private:
  // What one read of the stream gave, taken on the I/O thread when it ended.
  struct ReadOutcome {
    error_code ec;
    Message message;
    websocket::close_reason reason;
  };

  // Starts one read on the I/O thread; its outcome goes into reads_. The operation holds the
  // socket until it ends.
  void startRead() {
    auto self = shared_from_this();
    asio::post(netpath::NetworkIo(), [self] {
      auto buffer = std::make_shared<beast::flat_buffer>();
      self->ws_.async_read(
          *buffer,
          asio::bind_executor(self->ws_.get_executor(), [self, buffer](error_code ec, size_t) {
            ReadOutcome outcome;
            outcome.ec = ec;
            if (ec == websocket::error::closed) {
              outcome.reason = self->ws_.reason();
            } else if (!ec) {
              outcome.message.binary = self->ws_.got_binary();
              outcome.message.data = beast::buffers_to_string(buffer->data());
            }
            self->reads_.TrySend(std::move(outcome));
          }));
    });
  }

  netpath::Conn conn_;
  websocket::stream<SocketStream> ws_;
  std::mutex write_mu_;
  base::WakeSignal pong_;
  // Reads come from one task at a time: whether a read of the stream is under way (touched by
  // that task only) and where its outcome lands (one at most).
  bool reading_ = false;
  base::Queue<ReadOutcome> reads_{1};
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
  auto parsed = boost::urls::parse_uri(url);  // known to parse: checked just above
  auto [ctx, cancel] = base::WithTimeout(parent, kGatewayDialTimeout, clock);
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};

  netpath::Transport transport(dialer, tls);
  base::Result<netpath::Conn> conn = transport.Connect(ctx, *parsed);
  if (!conn) return base::Fail(conn.error());

  auto socket = std::make_shared<BeastSocket>(*conn);
  socket->ws().set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, kGatewaySubprotocol);
  }));
  auto response = std::make_shared<websocket::response_type>();
  std::string host(parsed->encoded_host_and_port());
  std::string target(parsed->encoded_target());
  if (target.empty()) target = "/";
  error_code ec = netpath::RunBlocking(
      ctx,
      [socket, response, host, target](auto done) {
        socket->ws().async_handshake(
            *response, host, target,
            asio::bind_executor(socket->ws().get_executor(),
                                [socket, done](error_code ec) { done(ec, 0); }));
      },
      [socket] { socket->abort(); });
  if (ec) {
    socket->abort();
    if (base::Error err = ctx.Err()) return base::Fail(err);
    int status = static_cast<int>(response->result_int());
    if (ec == websocket::error::upgrade_declined && status != 0) {
      return base::Fail(base::Error(std::make_shared<UpgradeError>(
          status, fmt::format("websocket: bad handshake (HTTP {})", status))));
    }
    return base::Fail(base::Errorf("websocket: {}", ec.message()));
  }
  DialedSocket dialed;
  dialed.socket = socket;
  auto selected = response->find(beast::http::field::sec_websocket_protocol);
  if (selected != response->end()) dialed.subprotocol = std::string(selected->value());
  return dialed;
}

}  // namespace vls::core
