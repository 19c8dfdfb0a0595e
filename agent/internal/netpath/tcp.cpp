/*
 * Opens TCP connections and wraps them as streams. DialTcp blocks its caller while the network
 * thread looks up the name, connects and records the addresses, in that order. The socket and
 * resolver live in one shared TcpStream, which the pending handlers keep alive and which the
 * returned Conn then takes over.
 */
#include "agent/internal/netpath/tcp.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/internal/netpath/io.hpp"
#include "agent/internal/netpath/proxy_rules.hpp"

namespace vls::netpath {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::string EndpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

class TcpStream final : public AsyncStream {
 public:
  explicit TcpStream(asio::io_context& io) : socket_(io), resolver_(io) {}

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  void AsyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void AsyncWriteSome(asio::const_buffer buffer, IoHandler handler) override {
    socket_.async_write_some(buffer, std::move(handler));
  }
  // Covers the lookup as well as the socket. The error code is dropped, since cancelling a socket
  // that isn't open is no problem here.
  void Cancel() override {
    error_code ec;
    resolver_.cancel();
    socket_.cancel(ec);
  }
  void Close() override {
    error_code ec;
    resolver_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }

  tcp::socket& socket() { return socket_; }
  tcp::resolver& resolver() { return resolver_; }
  // Runs before the dial reports success, so the address strings are complete when a Conn first
  // exists and are only read afterwards. They also remain available once the socket is closed.
  // TCP_NODELAY sends small writes without waiting to merge them.
  void Connected() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    auto l = socket_.local_endpoint(ec);
    if (!ec) local_ = EndpointText(l);
    auto r = socket_.remote_endpoint(ec);
    if (!ec) remote_ = EndpointText(r);
  }

 private:
  tcp::socket socket_;
  tcp::resolver resolver_;
  std::string local_, remote_;
};

}  // namespace

base::Result<Conn> DialTcp(const base::Context& ctx, const platform::HostNames* host_names,
                           std::string_view host_in, std::string_view port_in) {
  std::string host(host_in), port(port_in);
  std::string target = JoinHostPort(host, port);
  // Errors name the host that was asked for, even when a pinned address is dialled in its place.
  auto fail = [&](base::Error cause) {
    return base::Fail(base::Errorf("dial tcp {}: {}", target, cause));
  };
  if (base::Error err = ctx.Err()) return fail(err);
  std::string lookup = host;
  if (host_names) {
    if (auto pinned = host_names->Override(host)) lookup = *pinned;
  }
  auto stream = std::make_shared<TcpStream>(NetworkIo());
  // Ending the context closes the stream instead of cancelling it: async_connect stops when it
  // finds the socket closed, whereas after a mere cancel it could go on to the next address. No
  // byte count is passed, as connecting moves no data.
  error_code ec = RunBlocking(
      ctx,
      [stream, lookup, port](auto done) {
        stream->resolver().async_resolve(
            lookup, port, [stream, done](error_code ec, tcp::resolver::results_type results) {
              if (ec) return done(ec, 0);
              asio::async_connect(stream->socket(), results,
                                  [stream, done](error_code ec, const tcp::endpoint&) {
                                    if (!ec) stream->Connected();
                                    done(ec, 0);
                                  });
            });
      },
      [stream] { stream->Close(); });
  if (ec) {
    // After the last address fails the socket may still be open, so it is closed here, on its own
    // thread. A second close does no harm.
    asio::post(NetworkIo(), [stream] { stream->Close(); });
    return fail(IoError(ctx, ec));
  }
  return Conn(stream);
}

}  // namespace vls::netpath
