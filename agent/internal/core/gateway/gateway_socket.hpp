// The WebSocket of the gateway connection, as the connection logic uses it: whole messages,
// pings that wait for their pong, closes with a status and a reason.
//
// GatewaySocket is an interface so that the connection is tested with a scripted socket; the
// real one (DialGatewaySocket) is netpath's WebSocket over a netpath connection.
//
// Threads: read is called by one task at a time (the read task); writeBinary, ping and close may
// be called from any thread at once and are serialised by the socket (one frame after the
// other, never interleaved); abort from any thread, at any time, any number of times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/tls.hpp"
#include "agent/internal/netpath/websocket.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"

namespace vls::core {

inline constexpr std::string_view kGatewaySubprotocol = "vls.agent.v1";
inline constexpr size_t kGatewayReadLimit = 1048576;
inline constexpr base::Duration kGatewayDialTimeout = std::chrono::seconds(40);

class GatewaySocket {
 public:
  using Message = netpath::WebSocket::Message;
  virtual ~GatewaySocket() = default;
  // The next message. A close from the peer gives a CloseError (close_error.hpp) with its
  // status and reason; a message over the read limit and I/O failures give their errors, after
  // which the socket is unusable. The end of `ctx` ends only the wait (its error is returned):
  // the socket stays usable, so that a close can still be sent, and the next read continues the
  // one under way.
  virtual base::Result<Message> read(const base::Context& ctx) = 0;
  // Writes `data` as one binary message.
  virtual base::Error writeBinary(const base::Context& ctx, std::string_view data) = 0;
  // Sends a ping and waits for the matching pong, which a running read observes.
  virtual base::Error ping(const base::Context& ctx) = 0;
  // Sends a close frame and waits (bounded by `ctx`) for the peer's answer.
  virtual base::Error close(const base::Context& ctx, uint16_t code, std::string_view reason) = 0;
  // Closes the connection at once, without a close handshake; pending calls fail.
  virtual void abort() = 0;
};

// The failure of a WebSocket upgrade that the server answered: its HTTP status.
using UpgradeError = netpath::DeclinedUpgradeError;

struct DialedSocket {
  std::shared_ptr<GatewaySocket> socket;
  std::string subprotocol;  // what the server chose; "" when it chose none
};

// No error when `url` is a wss URL (scheme compared without regard to case) with a host;
// otherwise "URL de gateway invalide". The connection dials nothing else, and enrolment stores
// nothing else.
base::Error checkGatewayURL(std::string_view url);

// Opens the WebSocket at `url` (wss only: anything else is refused before any dial), offering
// the sub-protocol "vls.agent.v1", with `tls` for the TLS layer, through `dialer`, within 40 s
// on `clock`. Redirects are not followed: they fail with an UpgradeError ("websocket: bad
// handshake (HTTP <status>)") like every answer other than 101. The read limit is 1 MiB per
// message.
base::Result<DialedSocket> DialGatewaySocket(const base::Context& ctx, netpath::Dialer& dialer,
                                             const netpath::TLSConfig& tls, std::string_view url,
                                             const base::Clock& clock);

}  // namespace vls::core
