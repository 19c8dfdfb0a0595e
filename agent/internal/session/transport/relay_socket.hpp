// The session stream as the relay connection uses it: a client WebSocket of whole messages.
//
// RelaySocket is an interface so that the relay is tested on a scripted socket; the real one
// (dialRelaySocket) is netpath's WebSocket over a netpath connection.
//
// Threads: read is called by one task at a time; writeText, writeBinary and ping from any
// number of tasks at once, each message written whole and alone (a ping may go between the
// fragments of a long binary message, so that a slow frame never holds the keepalive back);
// abort from any thread, at any time, any number of times.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/websocket.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::session {

inline constexpr std::string_view kRelaySubprotocol = "vls.session.v1";
inline constexpr std::size_t kRelayReadLimit = 163840;

class RelaySocket {
 public:
  using Message = netpath::WebSocket::Message;
  virtual ~RelaySocket() = default;
  // The next message; a message over the read limit, the peer's close and I/O failures fail it,
  // after which the socket is unusable. The end of `ctx` ends the wait with its error.
  virtual base::Result<Message> read(const base::Context& ctx) = 0;
  virtual base::Error writeText(const base::Context& ctx, std::string_view data) = 0;
  virtual base::Error writeBinary(const base::Context& ctx, protocol::ByteView data) = 0;
  // Sends a ping and waits for its pong, which a running read observes.
  virtual base::Error ping(const base::Context& ctx) = 0;
  // Closes the connection at once, without a close handshake; pending calls fail.
  virtual void abort() = 0;
};

struct DialedRelaySocket {
  std::shared_ptr<RelaySocket> socket;
  std::string subprotocol;  // what the server chose; "" when it chose none
};

// Opens the session stream at a wss URL, trusting the given pool alone; bounded by `ctx`.
using RelayDial = std::function<base::Result<DialedRelaySocket>(
    const base::Context& ctx, std::string_view url, const config::CertPool& roots)>;

// The real dial: TLS 1.3 with the pool as the only roots (15 s handshake), through `dialer`
// (proxies and the fallback tunnel apply), offering "vls.session.v1", a read limit of
// 160 KiB. Anything but a wss URL with a host is refused before any dial. `dialer` must
// outlive the returned function.
RelayDial netpathRelayDial(netpath::Dialer& dialer);

}  // namespace vls::session
