/*
 * Sends UDP datagrams over IPv4 through Boost.Asio and turns failures into French error texts. The
 * factory builds a socket object, sets it up and hands it out only when the whole setup has
 * succeeded, so a caller can go straight to sending. The factory holds no state of its own.
 */
#include "agent/internal/core/commands/wake_on_lan_sockets.hpp"

#include <fmt/format.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <exception>

namespace vls::core {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

asio::ip::address_v4 ToAsio(const Ipv4Address& address) {
  return asio::ip::address_v4(asio::ip::address_v4::bytes_type(address));
}

// Each socket has an I/O context of its own: sends are synchronous, so the context only has to
// outlive the socket, and owning it here lets the socket outlive the factory.
class AsioDatagramSocket final : public DatagramSocket {
 public:
  AsioDatagramSocket() : socket_(io_) {}

  // To be called once, before the first SendTo. A failure part way leaves the socket half set up,
  // and the factory then drops the object instead of returning it.
  base::Error Open(const std::optional<Ipv4Address>& local) {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return base::Errorf("socket UDP : {}", ec.message());
    socket_.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) return base::Errorf("diffusion refusée sur le socket UDP : {}", ec.message());
    if (local) {
      // Port 0 asks the system for a free port, and binding to the local address fixes the source
      // address of what is sent.
      socket_.bind(udp::endpoint(ToAsio(*local), 0), ec);
      if (ec)
        return base::Errorf("liaison du socket UDP à {} : {}", FormatIpv4(*local), ec.message());
    }
    return {};
  }

  base::Error SendTo(const Ipv4Address& to, uint16_t port,
                     std::span<const uint8_t> datagram) override {
    boost::system::error_code ec;
    size_t sent = socket_.send_to(asio::buffer(datagram.data(), datagram.size()),
                                  udp::endpoint(ToAsio(to), port), 0, ec);
    if (ec) return base::Errorf("envoi UDP vers {}:{} : {}", FormatIpv4(to), port, ec.message());
    if (sent != datagram.size())
      return base::Errorf("envoi UDP vers {}:{} incomplet ({} octets sur {})", FormatIpv4(to), port,
                          sent, datagram.size());
    return {};
  }

 private:
  // Must stay declared before socket_: members are built in order and destroyed in reverse, and
  // the socket needs its context during both.
  asio::io_context io_;
  udp::socket socket_;
};

class AsioDatagramSockets final : public DatagramSockets {
 public:
  base::Result<std::unique_ptr<DatagramSocket>> Open(
      const std::optional<Ipv4Address>& local) override {
    try {
      auto socket = std::make_unique<AsioDatagramSocket>();
      // Leaving here destroys the object, which closes a socket that was opened but could not be
      // configured or bound.
      if (base::Error err = socket->Open(local)) return base::Fail(err);
      return std::unique_ptr<DatagramSocket>(std::move(socket));
    } catch (const std::exception& e) {  // the I/O context could not be made
      return base::Fail(base::Errorf("socket UDP : {}", e.what()));
    }
  }
};

}  // namespace

std::string FormatIpv4(const Ipv4Address& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::shared_ptr<DatagramSockets> NewUdpSockets() { return std::make_shared<AsioDatagramSockets>(); }

}  // namespace vls::core
