// The session helper's end of the desktop requests: one request at a time to the service's
// desktop broker over the helper pipe ("C" out, "c" back), or, in direct mode, straight to a
// handler in the same process (the logon-screen session). The service's desktop announcement
// ("B") says whether the secure desktop can be used and whether Ctrl+Alt+Del can be asked.
//
// Threads: call and worker from any thread (one at a time, the others wait their turn); deliver
// from the pipe reader; close from anywhere, at any time.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/session/pipes/helper_messages.hpp"
#include "agent/internal/session/secure/desktop_messages.hpp"
#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"
#include "shared/protocol/service_message.hpp"

namespace vls::session {

// How long a request may take to be written, and then to be answered.
inline constexpr base::Duration kDesktopCallTimeout = std::chrono::seconds(3);

extern const base::Error errDesktopPipeClosed;    // "canal de bureau fermé"
extern const base::Error errSecureUnavailable;    // "bureau sécurisé indisponible"
extern const base::Error errDesktopCallTimedOut;  // "délai du bureau sécurisé dépassé"

// A call's answer and its error: a reply whose "error" is set comes with an error of that text,
// so that the caller has both the worker's answer and the failure.
struct DesktopOutcome {
  DesktopReply reply;
  base::Error err;
};

struct WorkerOutcome {
  SecureResponse answer;
  base::Error err;
};

class DesktopPipe {
 public:
  // Pipe mode: requests go through `w`; not ready until the service's announcement says so.
  // `clock` times the answers; both must outlive the pipe.
  DesktopPipe(lockedWriter& w, const base::Clock& clock);
  // Direct mode: requests go to `handler`; ready at once, Ctrl+Alt+Del as `sas` says.
  DesktopPipe(DesktopHandler handler, bool sas);
  DesktopPipe(const DesktopPipe&) = delete;
  DesktopPipe& operator=(const DesktopPipe&) = delete;

  // Given each desktop announcement of the service, from the pipe reader: it must not wait.
  // Set before the reader starts.
  std::function<void(const protocol::ServiceMessage&)> onInfo;

  // One request: a worker operation, or Ctrl+Alt+Del when `sas`. Closed pipe, not ready, a
  // request the format refuses, a failed write (which closes the pipe), no answer within 3 s
  // (likewise), an answer that does not decode (likewise), or an answer with an error text.
  DesktopOutcome call(const std::optional<SecureRequest>& request, bool sas);
  // A worker operation alone: the worker's answer, failing also when it carries an error code.
  WorkerOutcome worker(const SecureRequest& request);

  // Takes the kinds of this pipe, "B" and "c" (true), and leaves the others (false).
  bool deliver(char kind, std::string_view payload);
  // Once: not ready, no Ctrl+Alt+Del, a waiting call woken with errDesktopPipeClosed.
  void close();

  bool ready() const { return ready_.load(); }
  bool sas() const { return sas_.load(); }
  bool closed() const { return done_.IsClosed(); }

 private:
  DesktopOutcome callPipe(const std::string& json);
  static DesktopOutcome withReplyError(DesktopReply reply);
  // Caller holds state_mu_.
  void closeLocked();

  lockedWriter* const w_ = nullptr;
  const base::Clock* const clock_ = nullptr;
  const DesktopHandler direct_;
  std::mutex call_mu_;
  std::mutex state_mu_;
  base::Queue<std::string> replies_{1};
  base::Event done_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> sas_{false};
};

}  // namespace vls::session
