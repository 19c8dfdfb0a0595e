// The service's end of a session helper's pipe once the user has accepted: ReadDecision reads
// the helper's consent answer, then a Bridge serves the pipe for the rest of the session. It
// answers the helper's desktop requests, moves frames and marks from the pipe to the session's
// direct link and the link's signals and inputs to the pipe, and reports the helper's one end
// reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"
#include "agent/internal/session/secure/desktop_messages.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "shared/protocol/service_message.hpp"

namespace vls::session {

// "décision attendue du helper"
extern const base::Error errDecisionExpected;

// The helper's consent decision (helper_decision): on a read failure kFailure with that error;
// a "D" of at least one byte gives its first byte and no error; any other message kFailure and
// errDecisionExpected.
struct HelperDecision {
  uint8_t decision = helper_decision::kFailure;
  base::Error err;
};

// Read right after "S" was written.
HelperDecision ReadDecision(platform::PipeEnd& stream);

// The time a "B" or a "c" may take to reach the pipe.
inline constexpr std::chrono::seconds kBridgeWriteTimeout{3};
// The frames and marks waiting for the direct link; a frame finding it full demotes the link.
inline constexpr size_t kBridgeDirectQueue = 8;

// Built by the service's helper runner after consent and run in a task of its own. The runner
// owns what the references name, keeps them alive until Run has returned and closes the link and
// the pipe after that (closing the link ends the pumps).
class Bridge {
 public:
  Bridge(platform::PipeEnd& rw, lockedWriter& w, Link* link) : rw(rw), w(w), link(link) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  platform::PipeEnd& rw;  // the accepted pipe
  lockedWriter& w;        // the service's one writer on it (also the runner's "Q")
  Link* const link;       // the session's direct link, or null
  // Receives exactly one end reason, one of end_reason's seven; its one place means Run never
  // waits on it.
  base::Queue<std::string> ended{1};
  // The desktop broker, or empty: every desktop request is then answered "unavailable".
  DesktopHandler desktop;
  // Called after each reply to a desktop request has been written (or failed to be), so that
  // what the broker decided takes effect once the helper has its answer; may be empty.
  std::function<void()> afterDesktopReply;
  // The desktop announcement written first as "B" ("t" = "desktop", "secure", "sas"). It is
  // written with or without a broker: the helper opens the session stream only once it has it.
  protocol::ServiceMessage desktopInfo = {.t = "desktop"};

  // Serves the pipe until the helper session ends, then returns with one reason in `ended`:
  // the helper's "E" when it is one of the seven reasons, "AGENT_CLOSED" for anything else, for
  // the end of the pipe and for a "B" or "c" that could not be written. Called once.
  void Run();

  // Answers one "C" payload with one "c" message; the encoding or write error is returned.
  base::Error desktopCall(std::string_view payload);

  // Stops the pumps and waits for them (one inside a pipe write returns once the pipe closes).
  ~Bridge();

 private:
  struct directItem {
    bool frame = false;  // else a mark
    std::string data;
  };
  void readUntilEnd();
  void pump(char kind, base::Queue<LinkBytes>& source);
  void send();

  base::Queue<directItem> direct_{kBridgeDirectQueue};
  base::Event stopped_;  // closed by the destructor: the pumps stop too
  base::TaskGroup tasks_;
};

}  // namespace vls::session
