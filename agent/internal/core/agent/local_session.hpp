// Where a remote-control session runs, and the run in the agent's own process.
//
// In the Windows service a session runs on the logon screen when nobody is logged on in the
// console session, otherwise in a session helper (service_runners.hpp). Outside the service (the
// `run` command) the session runs here: the engine starts it (consent dialog or banner), the
// acceptance callback tells the gateway, a direct link is tried when STUN servers were given, the
// stream goes to the relay until the session ends, and the session then the link are closed.
//
// The engine is the one seam between this broker and the session engine with its relay
// stream (`localEngine`); the direct link has its own (`directLinkFactory`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/session/secure/desktop_messages.hpp"
#include "agent/internal/session/start_params.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/ui/session_ui.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

// Outcome codes of a session runner.
inline constexpr int kOutcomeRan = 0;       // accepted and ran (or abandoned after acceptance)
inline constexpr int kOutcomeDeclined = 1;  // the user declined
inline constexpr int kOutcomeTimedOut = 2;  // the consent dialog timed out
inline constexpr int kOutcomeFailed = 3;    // could not start (the consent window included)
inline constexpr int kOutcomeNoUser = 4;    // consent needed, nobody logged on at the console

struct runnerOutcome {
  std::string reason;  // the end reason of a session that ran ("" lets the broker choose)
  int code = kOutcomeRan;
  base::Error err;  // why it could not start (code 3)
};

// Sends ACCEPTED to the gateway; called once the session is accepted and before its first
// frame. An error means the gateway was not told: the runner abandons the session.
using acceptFunc = std::function<base::Error()>;

// What a runner gets for one session. `pool` outlives the run (the connection's own).
struct sessionRequest {
  std::string sessionId;
  std::string streamURL;
  std::string streamToken;  // the relay's authentication; never logged
  const config::CertPool* pool = nullptr;
  acceptFunc accept;
  session::StartParams params;
  std::vector<std::string> stunURLs;
};

// A runner blocks for the whole session; `ctx` is the session context (4 hours, the gateway's
// SessionClose, the connection's end).
using sessionRunner = std::function<runnerOutcome(const base::Context& ctx, const sessionRequest&)>;

// A session started in this process.
class localSession {
 public:
  virtual ~localSession() = default;
  // Streams the session to the relay at `streamURL` (trusting `pool`, authenticated with
  // `token`), with `link` as its direct path when not null, until the session ends or `ctx`
  // does; returns the end reason ("DEVICE_REBOOT" when the technician asked for a restart).
  virtual std::string relay(const base::Context& ctx, const std::string& streamURL,
                            const config::CertPool& pool, const std::string& token,
                            session::Link* link) = 0;
  // Ends the session once; later calls do nothing.
  virtual void close() = 0;
};

struct localStart {
  std::unique_ptr<localSession> session;  // set exactly when the decision is kAccepted
  session::Decision decision = session::Decision::kFailed;
};

inline const base::Error errLoginScreenMissing =
    base::New("l'écran d'ouverture de session n'est pas disponible dans ce moteur de session");
// The session engine of this process. `start` shows the consent dialog when the parameters ask
// for it (else the banner) and blocks until the decision. An error means that no session can
// run here at all (outcome 3 with that text). Any thread.
class localEngine {
 public:
  virtual ~localEngine() = default;
  virtual base::Result<localStart> start(const session::StartParams& params) = 0;
  // The session on the logon screen, without window, driven through `broker` (the secure
  // worker's); errLoginScreenMissing when this engine has none.
  virtual base::Result<std::unique_ptr<localSession>> startLoginScreen(
      session::DesktopHandler broker, bool sas, const session::StartParams& params) {
    (void)broker;
    (void)sas;
    (void)params;
    return base::Fail(errLoginScreenMissing);
  }
};

// Makes the WebRTC direct link with these STUN servers, or says why it cannot.
using directLinkFactory = std::function<base::Result<std::unique_ptr<session::Link>>(
    const std::vector<std::string>& stunURLs)>;

// The WebRTC direct link over this build's stack (one for the process), loopback candidates off.
// On a build without a peer connection every creation fails with the stack's error.
base::Result<std::unique_ptr<session::Link>> newDirectLink(
    const std::vector<std::string>& stunURLs);

// None for an empty list; otherwise what `make` gives, or none after the Warn "connexion
// directe indisponible" with "err" when it fails (the session then uses the relay alone).
std::unique_ptr<session::Link> directLink(const logging::Logger& log, const directLinkFactory& make,
                                          const std::vector<std::string>& stunURLs);

struct serviceParts;  // service_runners.hpp

struct localRunner {
  logging::Logger log;
  bool machine = false;                 // the Windows service
  std::shared_ptr<localEngine> engine;  // never null
  directLinkFactory makeDirectLink = newDirectLink;
  // What the service's runners use; set whenever `machine` is.
  std::shared_ptr<const serviceParts> service;
};

// runLocalSession: see the file comment.
runnerOutcome runLocalSession(const localRunner& runner, const base::Context& ctx,
                              const sessionRequest& request);

}  // namespace vls::core
