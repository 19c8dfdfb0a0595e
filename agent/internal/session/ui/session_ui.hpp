// The session UI: the consent dialog that asks the user before a technician may see or control
// the desktop, and the banner shown while a session runs. It runs on a thread of its own and
// talks to the session only through the handle's queues.
#pragma once

#include <memory>
#include <string>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "base/clock.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::session {

// The user's answer, sent once on `uiHandle::decision`.
enum class Decision : int {
  kAccepted = 0,  // also: the banner is shown when no consent was asked
  kRefused = 1,   // also: the UI ended without a decision
  kTimedOut = 2,
  kFailed = 3,  // a window or class that cannot be made, a banner that cannot be shown
};

// Shared by the UI thread and its callers.
struct uiHandle {
  base::Queue<Decision> decision{1};  // exactly one decision
  base::Queue<bool> terminate{1};     // one token per press of "Terminer" while none is pending
  base::Event quit;                   // closed by stop
  base::Event done;                   // closed by the UI thread as its very last step

  // Closes `quit` once (an Event closes once: later calls do nothing); does not wait (wait for
  // `done` to see the thread gone). Any thread.
  void stop() { quit.Close(); }
};

struct uiRequest {
  std::string technicianName;
  bool consentRequired = false;
  base::Duration consentTimeout{};
  std::string deviceName;  // travels with the request; no window shows it
  bool control = false;    // the technician may control, not only see
  // Read once, when the banner first shows: the session's start, which its "depuis" keeps.
  const base::Clock* clock = &base::SystemClock();
};

// The windowing and drawing facilities the UI threads use.
struct uiPlatform {
  std::shared_ptr<platform::UserInterface> ui;
  std::shared_ptr<platform::Gdi> gdi;
};

// The process's facilities for the UI: those of platform::NewSystem, made at the first UI,
// unless setUIPlatform gave others before (tests: a backend on their own X server).
void setUIPlatform(uiPlatform facilities);
uiPlatform currentUIPlatform();

// Starts the UI thread and returns once its window classes are registered (or failed to be);
// the dialog or banner may not be on screen yet.
std::shared_ptr<uiHandle> startUI(const uiRequest& request);

// The UI thread's body, run on the calling thread until the UI ends. Closes `ready` once both
// window classes are registered or their registration failed; sends one decision; closes the
// handle's `done` at its end.
void run(uiHandle& handle, const uiRequest& request, base::Event& ready);
// The same on the given facilities (a caller with a System of its own).
void run(uiHandle& handle, const uiRequest& request, base::Event& ready,
         const uiPlatform& facilities);

}  // namespace vls::session
