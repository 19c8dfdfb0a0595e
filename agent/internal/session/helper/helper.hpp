// The session helper: the child process that runs a remote-control session in the logged-on
// user's desktop for the service. On its end of the helper pipe it reads its start block,
// runs the consent and the session, answers with the decision, waits for the service's desktop
// announcement (the service writes it once the gateway knows the session is accepted), then
// runs the session stream until the session ends and reports why.
#pragma once

#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/session.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"

namespace vls::session {

// "configuration helper attendue"
extern const base::Error errHelperConfigExpected;

struct HelperOptions {
  // The facilities of the session; must outlive RunHelper.
  const platform::System* system = nullptr;
  // The session's parts (the desktop pipe is RunHelper's own); the clock also times the desktop
  // requests and the session stream.
  SessionSeams seams;
  // Opens the session stream.
  RelayDial dial;
};

// Serves one session on `pipe`, the helper's end, and closes it on every way out. Errors: no
// start block first, a start block that does not decode, a "D" that cannot be written, a gateway
// CA that gives no pool. A declined, timed-out or failed consent, and a pipe that ends before
// the announcement, end without error and without a session stream.
base::Error RunHelper(platform::PipeEnd& pipe, HelperOptions options);

}  // namespace vls::session
