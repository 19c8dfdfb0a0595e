// The routines of a session that has a desktop pipe to the service's secure-desktop broker
// (desktop_routines.hpp): on the user's desktop the capturer and the local input sink, with
// input aimed at more trusted windows sent through the worker ("dinput"); on the secure
// desktop, capture and input through the worker alone.
//
// Each desktop switch, and each change of the worker's desktop epoch, opens a new desktop
// generation: the frames still queued are dropped, and input naming another generation is
// dropped. On the secure desktop input flows only once a frame of the current worker epoch has
// been accepted. An answer that says the user ended the session from the secure desktop's
// banner ends it as the user's own end; a fatal answer (no answer at all, "worker_unavailable",
// "session_ended", "banner_unavailable") closes the desktop pipe and tells the viewer, and the
// session works on the user's desktop alone from then on.
//
// Threads: as DesktopRoutines'. watchDesktop's task ends with the session's stop or the pipe's
// close; the routines' destructor waits for it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/internal/session/desktop_routines.hpp"
#include "agent/internal/session/secure/desktop_pipe.hpp"

namespace vls::session {

inline constexpr base::Duration kDesktopPollEvery = std::chrono::milliseconds(500);

extern const base::Error errSecureInactive;  // "bureau sécurisé inactif"
extern const base::Error errStaleCapture;    // "capture de bureau périmée"

class SecureDesktop final : public DesktopRoutines {
 public:
  // `session` must have its desktop pipe.
  explicit SecureDesktop(Session& session);
  ~SecureDesktop() override;

  bool hasPipe() const override { return true; }
  void changeDesktop(bool secure) override;
  base::Result<DesktopCapture> captureDesktop(bool forced, int level) override;
  bool onSecureDesktop() override;
  bool applyControl(const protocol::InputMessage& msg) override;
  void releaseInputs() override;
  void requestSAS() override;
  void watchDesktop() override;
  void close() override;

  // Whether the epoch is acceptable; a new one opens a new generation. Takes the input lock.
  bool observeDesktopEpoch(std::uint64_t epoch);
  // Whether the secure desktop was given up or the session must end.
  bool desktopResult(const base::Error& err, const SecureResponse& answer);
  // Whether the event went to the worker. Caller holds the input lock.
  bool applyElevated(const protocol::InputMessage& msg);

 private:
  bool observeLocked(std::uint64_t epoch);
  // Caller holds the input lock: a new generation, with nothing of the old one left.
  void newGeneration();
  WorkerOutcome worker(SecureRequest request);
  void poll();

  Session& s_;
  // Shared: the session's own reference goes before its routines do.
  const std::shared_ptr<DesktopPipe> pipe_;
  std::mutex joinMu_;
  std::thread watcher_;
};

// The name an input event is held under: "k" and the key for "kd" and "ku", "b" and the button
// for "pb"; empty for the others.
std::string heldName(const protocol::InputMessage& msg);

}  // namespace vls::session
