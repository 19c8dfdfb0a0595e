// The assistance client: the network side of a one-off assistance joined with a 6-digit code.
//
// Join exchanges the code for a ticket and the technician's name over HTTPS (POST
// /qs/v1/join). Run holds the control WebSocket (/qs/v1/connect, "Authorization: Bearer
// <ticket>") whose reader answers the server's pings, serves the first session offer in this
// process (the consent dialog, then the session and its relay stream), and reports its progress
// through OnState; after that first offer, whatever its outcome, the run is done.
//
// Every connection trusts `Pool` alone (TLS 1.3) and dials through `Dialer` (proxies and the
// fallback tunnel apply). Join and Run may be called from any thread, one call at a time; a
// failed Join may be tried again with the same client. OnState is set before Run and called on
// the thread of Run.
#pragma once

#include <boost/url/url.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/session.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "shared/protocol/bodies.hpp"

namespace vls::assist {

// The progress of a run, with the window's numbers. The text that goes with it is the
// technician's name for StateRequest and StateActive, a sentence for StateEnded, empty for
// StateConnected; StateConnecting and StateFailed are the window's own.
enum State : int {
  StateConnecting = 0,
  StateConnected = 1,
  StateRequest = 2,
  StateActive = 3,
  StateEnded = 4,
  StateFailed = 5,
};

inline constexpr std::string_view kJoinPath = "/qs/v1/join";
inline constexpr std::string_view kConnectPath = "/qs/v1/connect";
inline constexpr base::Duration kClientTimeout = std::chrono::seconds(40);
inline constexpr base::Duration kControlOpenTimeout = std::chrono::seconds(30);
inline constexpr std::size_t kJoinMaxBody = 64 * 1024;

// What Join gives: the ticket and the technician's name, or the error (a sentence for the
// person, or the request's own failure). The ticket is kept by the caller whatever the outcome.
struct Joined {
  std::string ticket;
  std::string technician;
  base::Error err;
};

class controlLink;

class Client {
 public:
  // The built-in gateway base URL; each endpoint replaces its scheme and path, without query.
  boost::urls::url Base;
  // The pinned CA: the only roots of the join, the control connection and the stream.
  config::CertPool Pool;
  // The progress report to the window, or none.
  std::function<void(int state, const std::string& text)> OnState;

  // The host name (system information), the user name (environment) and the session's
  // desktop. Must outlive the client's calls.
  platform::System System;
  // Every connection's dial function; must be set before the first call.
  std::shared_ptr<netpath::Dialer> Dialer;
  // The parts of the session an offer starts (the consent dialog among them); the real ones
  // by default.
  session::SessionSeams Seams;
  // Times every limit of the client; must outlive it.
  const base::Clock* Clock = &base::SystemClock();

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A code that does not normalise to 6 digits gives "Le code comporte 6 chiffres." without
  // any request; see texts.hpp for the answers.
  Joined Join(const base::Context& ctx, const std::string& code);
  // Fails only when the control connection cannot be opened ("Connexion au serveur ORVANE
  // impossible."); every other end is a StateEnded. The end of `ctx` ends the run (the consent
  // dialog, the session and its stream with it) without a report.
  base::Error Run(const base::Context& ctx, const std::string& ticket);

 private:
  // The HTTP client shared by Join and Run, made on first use.
  netpath::Transport& http();
  void state(int state, const std::string& text) const;
  std::string hostName() const;
  std::string userName() const;
  // The one offer of a run.
  void serve(const base::Context& ctx, controlLink& control,
             const protocol::AssistedMessage& offer);
  // Starts the session of `params`; the end of `ctx` closes its consent dialog.
  std::pair<std::shared_ptr<session::Session>, session::Decision> start(
      const base::Context& ctx, const session::StartParams& params);
  // Streams an accepted session until it ends (steps after the decision).
  void stream(const base::Context& ctx, controlLink& control,
              const protocol::AssistedMessage& offer, session::Session& s);

  std::once_flag httpOnce_;
  std::unique_ptr<netpath::Transport> http_;
};

}  // namespace vls::assist
