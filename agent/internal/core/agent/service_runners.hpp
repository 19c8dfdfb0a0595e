// The service's two session runners: in a session helper when a user is logged on at the
// console, inside the service on the logon screen when nobody is. Both bind the session to the
// Windows session it started in and end it when that session changes (a user logs on, logs off
// or the console switches); both return what onSessionOffer turns into the gateway's answer.
//
// runHelperSession starts the session helper as the console user, gives it the start block over
// its private pipe, waits for the user's decision (at most the consent time-out plus 15 s), sends
// ACCEPTED, then serves the pipe with a Bridge until the helper reports the end reason. When the
// session's context ends first (the gateway, the 4 hours, the Windows session), the service asks
// the helper to quit ("Q") and takes its reason, or "EXPIRED" after 5 s.
//
// runLoginScreen runs the session through the secure worker, without consent dialog or banner;
// an offer that asks for consent gets outcome 4 (nobody can give it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/agent/helper_launch.hpp"
#include "agent/internal/core/agent/local_session.hpp"
#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/session/helper/helper_config.hpp"
#include "base/clock.hpp"
#include "base/time.hpp"

namespace vls::core {

extern const base::Error errHelperIdentity;  // "identité de la session Windows indisponible"
extern const base::Error errWindowsLogonMeanwhile;  // "une session Windows vient d'être ouverte"
// A "D" byte that is none of the four decisions: "décision du helper inconnue : <byte>".
extern const base::Error errUnknownDecision;  // "décision du helper inconnue"

// How often a runner checks that its Windows session still holds.
inline constexpr base::Duration kBindingCheckInterval = std::chrono::milliseconds(500);
// The helper's time to connect, and to answer beyond the consent time-out.
inline constexpr base::Duration kHelperGrace = std::chrono::seconds(15);
// After "Q": the time its write may take, and the time the helper has to report its reason.
inline constexpr base::Duration kQuitWriteTimeout = std::chrono::seconds(1);
inline constexpr base::Duration kQuitReasonWait = std::chrono::seconds(5);

// Starts the session that the service runs on the logon screen, with that desktop broker and
// Ctrl+Alt+Del flag; it streams once its `relay` is called.
using loginScreenStarter = std::function<base::Result<std::unique_ptr<localSession>>(
    const base::Context& ctx, session::DesktopHandler broker, bool sas,
    const session::StartParams& params)>;

// What the service's runners use beside the runner's log and direct link.
struct serviceParts {
  runnerSystem system;
  config::Paths paths;  // where LoadConfig finds the gateway CA
  const base::Clock* clock = &base::SystemClock();
  // The secure desktop's part of the system.
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::SecureAttention> attention;
  bool machine = false;  // the agent runs as the Windows service
  // Seams; empty: the real ones (startSecureWorker, sasAllowed of secure_desktop.hpp).
  secureWorkerStarter startSecureWorker;
  std::function<bool()> sasAllowed;
  // The logon-screen session; it must be set for runLoginScreen.
  loginScreenStarter startLoginScreen;

  secureHost secure() const { return {system, registry, attention, clock, machine}; }
  base::Result<std::unique_ptr<secureWorkerProcess>> startWorker(
      const base::Context& ctx, uint32_t sid, const session::StartParams& params) const {
    return startSecureWorker ? startSecureWorker(ctx, sid, params)
                             : core::startSecureWorker(secure(), ctx, sid, params);
  }
  bool sasOffered() const { return sasAllowed ? sasAllowed() : core::sasAllowed(secure()); }
};

// The helper's time to give its decision once "S" is written: 15 s, or the consent time-out
// plus 15 s when consent is asked with a positive time-out.
base::Duration helperDecisionTime(const session::StartParams& params);

// The start block of a helper session.
session::HelperConfig helperConfigFor(const sessionRequest& request, std::string caPem,
                                      bool direct);

runnerOutcome runHelperSession(const localRunner& runner, const base::Context& ctx,
                               const sessionRequest& request);

runnerOutcome runLoginScreen(const localRunner& runner, const base::Context& ctx, uint32_t console,
                             const sessionRequest& request);

}  // namespace vls::core
