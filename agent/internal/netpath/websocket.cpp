#include "agent/internal/netpath/websocket.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "agent/internal/netpath/io.hpp"
#include "base/sync.hpp"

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

const base::Error ErrPeerClosed = base::New("websocket: close received");

namespace {

base::Error SocketError(const base::Context& ctx, const error_code& ec) {
  if (base::Error err = ctx.Err(); err && ec == asio::error::operation_aborted) return err;
  if (ec == asio::error::eof) return ErrEOF;
  return base::Errorf("websocket: {}", ec.message());
}

}  // namespace

struct WebSocket::State {
  // What one read of the stream gave, taken on the I/O thread when it ended.
  struct ReadOutcome {
    error_code ec;
    Message message;
  };

  State(Conn c, size_t read_limit) : conn(std::move(c)), ws(StreamRef(conn.stream())) {
    ws.read_message_max(read_limit);
    ws.binary(true);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong.Raise();
    });
  }

  // A completion handler of the Beast stream, bound to the stream's executor (Beast wants a
  // full executor, which a type-erased handler does not carry).
  template <typename Handler>
  auto Bind(Handler&& handler) {
    return asio::bind_executor(ws.get_executor(), std::forward<Handler>(handler));
  }

  // Keeps the peer's close frame once a read ended with it. On the I/O thread.
  void NoteEnd(const error_code& ec) {
    if (ec != websocket::error::closed) return;
    std::lock_guard lock(close_mu);
    peer_close.code = static_cast<uint16_t>(ws.reason().code);
    peer_close.reason = std::string(ws.reason().reason.c_str());
  }

  // How the end of a caller's context stops an operation: cancelled (the stream stays usable)
  // or closed.
  std::function<void()> CancelStream() {
    return [c = conn] { c.stream()->Cancel(); };
  }
  std::function<void()> CloseStream() {
    return [c = conn] { c.stream()->Close(); };
  }

  Conn conn;
  websocket::stream<StreamRef> ws;
  // A message (or a close) is written under message_mu, each of its frames under write_mu; a
  // ping takes write_mu alone, so it may go between the frames of a fragmented message. Lock
  // order: message_mu, then write_mu.
  std::mutex message_mu;
  std::mutex write_mu;
  // Pings waiting for write_mu: a fragmented write lets them through between two frames.
  std::mutex pings_mu;
  std::condition_variable pings_done;
  int pings_waiting = 0;  // guarded by pings_mu
  base::WakeSignal pong;
  // Reads come from one caller at a time: whether a read of the stream is under way (touched by
  // that caller only) and where its outcome lands (one at most).
  bool reading = false;
  base::Queue<ReadOutcome> reads{1};
  mutable std::mutex close_mu;
  CloseReason peer_close;  // guarded by close_mu
};

namespace {

// Starts one read of `s` on the I/O thread; its outcome goes into reads. The operation holds
// the state until it ends.
void StartRead(const std::shared_ptr<WebSocket::State>& s) {
  asio::post(NetworkIo(), [s] {
    auto buffer = std::make_shared<beast::flat_buffer>();
    s->ws.async_read(*buffer, s->Bind([s, buffer](error_code ec, size_t) {
      s->NoteEnd(ec);
      WebSocket::State::ReadOutcome outcome;
      outcome.ec = ec;
      if (!ec) {
        outcome.message.binary = s->ws.got_binary();
        outcome.message.data = beast::buffers_to_string(buffer->data());
      }
      (void)s->reads.TrySend(std::move(outcome));
    }));
  });
}

// The socket seen as a byte stream (see AsByteStream).
class ByteStream final : public AsyncStream, public std::enable_shared_from_this<ByteStream> {
 public:
  explicit ByteStream(std::shared_ptr<WebSocket::State> s) : s_(std::move(s)) {}

  asio::any_io_executor get_executor() override { return s_->conn.stream()->get_executor(); }

  void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
    if (incoming_.size() > 0) {
      size_t n = asio::buffer_copy(buffer, incoming_.data());
      incoming_.consume(n);
      asio::post(get_executor(),
                 [h = std::move(handler), n]() mutable { std::move(h)(error_code(), n); });
      return;
    }
    auto self = shared_from_this();
    s_->ws.async_read(
        incoming_, s_->Bind([self, buffer, h = std::move(handler)](error_code ec, size_t) mutable {
          self->s_->NoteEnd(ec);
          if (ec == websocket::error::closed) ec = asio::error::eof;
          if (ec) return std::move(h)(ec, 0);
          // An empty message carries nothing: wait for the next one.
          self->AsyncReadSome(buffer, std::move(h));
        }));
  }

  void AsyncWriteSome(asio::const_buffer buffer, IoHandler handler) override {
    s_->ws.binary(true);
    s_->ws.async_write(buffer, s_->Bind([h = std::move(handler)](error_code ec, size_t n) mutable {
      std::move(h)(ec, n);
    }));
  }
  void Cancel() override { s_->conn.stream()->Cancel(); }
  void Close() override { s_->conn.stream()->Close(); }
  std::string LocalAddr() const override { return s_->conn.LocalAddr(); }
  std::string RemoteAddr() const override { return s_->conn.RemoteAddr(); }

 private:
  std::shared_ptr<WebSocket::State> s_;
  beast::flat_buffer incoming_;
};

}  // namespace

WebSocket::WebSocket(Conn conn, size_t read_limit)
    : s_(std::make_shared<State>(std::move(conn), read_limit)) {}

base::Result<std::string> WebSocket::Handshake(const base::Context& ctx, std::string_view host,
                                               std::string_view target,
                                               std::string_view subprotocol,
                                               const Headers& headers) {
  auto s = s_;
  s->ws.set_option(websocket::stream_base::decorator(
      [offer = std::string(subprotocol), headers](websocket::request_type& request) {
        if (!offer.empty()) request.set(beast::http::field::sec_websocket_protocol, offer);
        for (const auto& [name, value] : headers) request.insert(name, value);
      }));
  auto response = std::make_shared<websocket::response_type>();
  error_code ec = RunBlocking(
      ctx,
      [s, response, host = std::string(host),
       target = target.empty() ? std::string("/") : std::string(target)](auto done) {
        s->ws.async_handshake(*response, host, target,
                              s->Bind([s, done](error_code ec) { done(ec, 0); }));
      },
      s->CloseStream());
  if (ec) {
    Abort();
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (ec == websocket::error::upgrade_declined) {
      return base::Fail(base::Error(std::make_shared<DeclinedUpgradeError>(
          static_cast<int>(response->result_int()), fmt::format("websocket: {}", ec.message()))));
    }
    return base::Fail(SocketError(ctx, ec));
  }
  auto selected = response->find(beast::http::field::sec_websocket_protocol);
  if (selected == response->end()) return std::string();
  return std::string(selected->value());
}

base::Result<WebSocket::Message> WebSocket::Read(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!s_->reading) {
    s_->reading = true;
    StartRead(s_);
  }
  base::Result<int> ready = base::Select(ctx, {&s_->reads});
  if (!ready) return base::Fail(ready.error());
  std::optional<State::ReadOutcome> outcome = s_->reads.TryReceive();
  if (!outcome) return base::Fail(base::New("websocket: lecture perdue"));
  s_->reading = false;
  if (outcome->ec == websocket::error::closed) return base::Fail(ErrPeerClosed);
  if (outcome->ec) return base::Fail(SocketError(ctx, outcome->ec));
  return std::move(outcome->message);
}

base::Error WebSocket::Write(const base::Context& ctx, std::string_view data, bool binary) {
  auto s = s_;
  std::lock_guard message(s->message_mu);
  std::lock_guard lock(s->write_mu);
  error_code ec = RunBlocking(
      ctx,
      [s, data, binary](auto done) {
        s->ws.binary(binary);
        s->ws.async_write(asio::buffer(data.data(), data.size()),
                          s->Bind([done](error_code ec, size_t n) { done(ec, n); }));
      },
      s->CancelStream());
  return ec ? SocketError(ctx, ec) : base::Error();
}

base::Error WebSocket::WriteBinary(const base::Context& ctx, std::string_view data) {
  return Write(ctx, data, true);
}

base::Error WebSocket::WriteText(const base::Context& ctx, std::string_view data) {
  return Write(ctx, data, false);
}

base::Error WebSocket::WriteBinaryInFragments(const base::Context& ctx, std::string_view data,
                                              size_t fragment) {
  auto s = s_;
  fragment = std::max<size_t>(fragment, 1);
  std::lock_guard message(s->message_mu);
  size_t at = 0;
  do {
    std::string_view piece = data.substr(at, fragment);
    at += piece.size();
    bool last = at >= data.size();
    error_code ec;
    {
      std::lock_guard lock(s->write_mu);
      ec = RunBlocking(
          ctx,
          [s, piece, last, first = at == piece.size()](auto done) {
            if (first) s->ws.binary(true);
            s->ws.async_write_some(last, asio::buffer(piece.data(), piece.size()),
                                   s->Bind([done](error_code ec, size_t n) { done(ec, n); }));
          },
          s->CancelStream());
    }
    if (ec) return SocketError(ctx, ec);
    std::unique_lock pings(s->pings_mu);
    s->pings_done.wait(pings, [&] { return s->pings_waiting == 0; });
  } while (at < data.size());
  return {};
}

base::Error WebSocket::Ping(const base::Context& ctx) {
  auto s = s_;
  {
    {
      std::lock_guard pings(s->pings_mu);
      ++s->pings_waiting;
    }
    struct Leave {
      State& s;
      ~Leave() {
        {
          std::lock_guard pings(s.pings_mu);
          --s.pings_waiting;
        }
        s.pings_done.notify_all();
      }
    } leave{*s};
    std::lock_guard lock(s->write_mu);
    s->pong.TryTake();
    error_code ec = RunBlocking(
        ctx,
        [s](auto done) { s->ws.async_ping({}, s->Bind([done](error_code ec) { done(ec, 0); })); },
        s->CancelStream());
    if (ec) return SocketError(ctx, ec);
  }
  base::Result<int> got = base::Select(ctx, {&s->pong});
  if (!got) return got.error();
  s->pong.TryTake();
  return {};
}

base::Error WebSocket::Close(const base::Context& ctx, uint16_t code, std::string_view reason) {
  auto s = s_;
  std::lock_guard message(s->message_mu);
  std::lock_guard lock(s->write_mu);
  websocket::close_reason why(static_cast<websocket::close_code>(code),
                              beast::string_view(reason.data(), reason.size()));
  error_code ec = RunBlocking(
      ctx,
      [s, why](auto done) {
        s->ws.async_close(why, s->Bind([done](error_code ec) { done(ec, 0); }));
      },
      s->CloseStream());
  return ec ? SocketError(ctx, ec) : base::Error();
}

void WebSocket::Abort() const { s_->conn.Close(); }

WebSocket::CloseReason WebSocket::PeerClose() const {
  std::lock_guard lock(s_->close_mu);
  return s_->peer_close;
}

std::shared_ptr<AsyncStream> WebSocket::AsByteStream() const {
  return std::make_shared<ByteStream>(s_);
}

}  // namespace vls::netpath
