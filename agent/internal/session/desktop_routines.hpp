// How a session reaches its desktop: capturing it, telling whether the secure desktop is shown,
// applying the technician's input and releasing it, and asking for Ctrl+Alt+Del. A session with a
// desktop pipe to the secure-desktop worker plugs routines of its own here; LocalDesktop serves
// a session without one, on the capturer and the local input sink alone.
//
// Threads: captureDesktop and changeDesktop on the capture loop's thread; applyControl and
// releaseInputs with the session's inputMu held; the rest from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/session/encode/capture_seams.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

class Session;

inline const base::Error ErrSecureUnreachable = base::New("bureau sécurisé inaccessible");
inline constexpr std::string_view kTextNoSecureModule =
    "Le module de bureau sécurisé est indisponible.";

// One capture of the desktop: a frame or none (nothing changed), and the cursor's name. `empty`
// is the desktop's own empty frame when it is not the capturer's (the secure worker's pictures
// have the secure desktop's size), for a cursor name or a probe to go without a picture.
struct DesktopCapture {
  std::optional<Frame> frame;
  std::string cursor;
  std::optional<Frame> empty;
};

class DesktopRoutines {
 public:
  virtual ~DesktopRoutines() = default;

  // Whether a desktop pipe is there: the capture loop then calls changeDesktop at every step,
  // and Start starts watchDesktop.
  virtual bool hasPipe() const = 0;
  // The input desktop is now the secure one (`secure`) or not; switches the session over.
  virtual void changeDesktop(bool secure) = 0;
  virtual base::Result<DesktopCapture> captureDesktop(bool forced, int level) = 0;
  virtual bool onSecureDesktop() = 0;
  // Whether the event was applied.
  virtual bool applyControl(const protocol::InputMessage& msg) = 0;
  virtual void releaseInputs() = 0;
  virtual void requestSAS() = 0;
  // Starts the task that follows the secure-desktop worker; returns at once.
  virtual void watchDesktop() = 0;
  // Closes the desktop pipe (once; later calls do nothing).
  virtual void close() = 0;
};

// The routines of a session without a desktop pipe.
class LocalDesktop final : public DesktopRoutines {
 public:
  explicit LocalDesktop(Session& session) : s_(session) {}

  bool hasPipe() const override { return false; }
  void changeDesktop(bool) override {}
  // The capturer's capture while the secure desktop is not shown, else ErrSecureUnreachable.
  base::Result<DesktopCapture> captureDesktop(bool forced, int level) override;
  // The session's own test when it has one, else the capturer's.
  bool onSecureDesktop() override;
  // "rel" always reaches the local sink; other events only when of the current desktop
  // generation and while the desktop seen is the one shown. The secure desktop cannot be
  // reached without a pipe: such input is refused and the next frame made complete.
  bool applyControl(const protocol::InputMessage& msg) override;
  void releaseInputs() override;
  // With control: "sas" answered "blocked" with kTextNoSecureModule.
  void requestSAS() override;
  void watchDesktop() override {}
  void close() override {}

 private:
  Session& s_;
};

}  // namespace vls::session
