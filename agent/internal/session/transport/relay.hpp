// The relay connection: carries one running session between the device and the technician's
// viewer over the session stream, until the session ends, and says why it ended.
//
// Relay opens the stream (40 s), authenticates it with the offer's stream token (10 s), then
// runs its tasks: the frames writer (frames and their marks, over the direct link while it is
// direct and keeps up), the service writer, the reader (inputs, file chunks, service requests,
// signalling for the link) and the keepalive (a ping every 5 s), with a link also the watchdog
// and the link pump. It returns one end reason (link.hpp) and never fails otherwise. The caller
// closes the session and the link afterwards; the relay closes neither, nor the session's
// queues. The stream token is sent once and never logged or kept.
#pragma once

#include <string>
#include <string_view>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/relay_session.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"

namespace vls::session {

inline constexpr base::Duration kRelayOpenTimeout = std::chrono::seconds(40);
inline constexpr base::Duration kRelayAuthTimeout = std::chrono::seconds(10);
inline constexpr base::Duration kRelayBinaryWriteTimeout = std::chrono::seconds(60);
inline constexpr base::Duration kRelayTextWriteTimeout = std::chrono::seconds(10);
inline constexpr base::Duration kRelayPingPeriod = std::chrono::seconds(5);
inline constexpr base::Duration kRelayPingTimeout = std::chrono::seconds(15);
inline constexpr base::Duration kRelayWatchdogPeriod = std::chrono::milliseconds(100);
// How far behind a direct link's frames may fall before the relay takes them back.
inline constexpr base::Duration kRelayOverdue = std::chrono::milliseconds(400);
inline constexpr base::Duration kRelayNoticeTimeout = std::chrono::seconds(1);
// The last message when the user ended the session.
inline constexpr std::string_view kRelayEndNotice = R"({"t":"end","reason":"USER_TERMINATED"})";

struct RelayOptions {
  RelayDial dial;  // opens the session stream (netpathRelayDial in the agent)
  const base::Clock* clock = &base::SystemClock();
};

// `ctx` is the session's life (its end gives "EXPIRED"); `link` may be null.
std::string Relay(const base::Context& ctx, std::string_view url, const config::CertPool& roots,
                  std::string_view token, RelaySession& session, Link* link,
                  const RelayOptions& options);

}  // namespace vls::session
