/*
 * Serves a session without a desktop pipe by sending captures and input straight to the session's
 * own capturer and injector. It holds no state: the session's secureActive and desktopGeneration
 * decide what is let through.
 */
#include "agent/internal/session/desktop_routines.hpp"

#include "agent/internal/session/session.hpp"

namespace vls::session {

base::Result<DesktopCapture> LocalDesktop::captureDesktop(bool forced, int) {
  if (s_.secureActive.load()) return base::Fail(ErrSecureUnreachable);
  base::Result<std::optional<Frame>> frame = s_.cap->Capture(forced);
  if (!frame) return base::Fail(frame.error());
  return DesktopCapture{std::move(*frame), s_.cap->CursorName()};
}

bool LocalDesktop::onSecureDesktop() {
  if (s_.isSecureDesktop) return s_.isSecureDesktop();
  return s_.cap->SecureDesktop();
}

bool LocalDesktop::applyControl(const protocol::InputMessage& msg) {
  // A release passes before the generation check, since refusing it could leave a key or button
  // held down.
  if (msg.t == "rel") {
    s_.inj->Apply(msg);
    return true;
  }
  if (static_cast<std::uint64_t>(msg.e) != s_.desktopGeneration.load()) return false;
  const bool secure = s_.secureActive.load();
  // What is seen and what the session has recorded disagree while a switch is under way, so the
  // event could reach the wrong desktop.
  if (onSecureDesktop() != secure) return false;
  if (secure) {
    s_.keyframe.store(true);
    return false;
  }
  s_.inj->Apply(msg);
  return true;
}

void LocalDesktop::releaseInputs() {
  s_.elevDown.clear();
  s_.inj->ReleaseAll();
}

void LocalDesktop::requestSAS() {
  if (!s_.control) return;
  protocol::ServiceMessage m;
  m.t = "sas";
  m.state = "blocked";
  m.err = std::string(kTextNoSecureModule);
  s_.emit(m);
}

}  // namespace vls::session
