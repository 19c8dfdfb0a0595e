// StartLoginScreen (session.hpp).
#include <algorithm>
#include <array>
#include <string_view>

#include "agent/internal/session/secure_desktop.hpp"
#include "agent/internal/session/services/services.hpp"
#include "agent/internal/session/session.hpp"

namespace vls::session {
namespace {

// Nobody is logged on to hand anything to, or to take anything from.
constexpr std::array<std::string_view, 4> kLoginScreenDropped = {
    kCapClipboardToDevice, kCapClipboardFromDevice, kCapFileToDevice, kCapFileFromDevice};

}  // namespace

// The parts are filled in first, then moved into the Session, so nothing may use `parts` after
// that. The announcement is emitted before the announcer, the capture loop and the desktop watch
// start. `system` is kept by address and must stay alive as long as the session uses it.
std::shared_ptr<Session> StartLoginScreen(DesktopHandler broker, bool sas,
                                          const StartParams& params, const platform::System& system,
                                          SessionSeams seams) {
  const int fps = boundFPS(params.FPS);
  const int quality = boundQuality(params.Quality);

  SessionParts parts;
  parts.control = params.Control;
  parts.fps = fps;
  for (const std::string& cap : params.Caps) {
    // A requested capability outside the dropped list passes through unchanged, known here or not.
    if (std::find(kLoginScreenDropped.begin(), kLoginScreenDropped.end(), cap) ==
        kLoginScreenDropped.end()) {
      parts.caps.insert(cap);
    }
  }
  parts.noClipboard = true;
  parts.noFiles = true;
  // No window: a handle whose thread is already done.
  parts.ui = std::make_shared<uiHandle>();
  // No thread will ever run to close `done`, so it is closed here; a wait on it would otherwise
  // never end.
  parts.ui->done.Close();
  parts.cap = newSessionCapturer(system, seams, quality);
  parts.inj = std::make_unique<NoInjector>();
  parts.desktopPipe = std::make_shared<DesktopPipe>(std::move(broker), sas);
  parts.screensFromWorker = true;
  // A factory, because SecureDesktop needs a Session that does not exist yet.
  parts.newDesktop = [](Session& s) { return std::make_unique<SecureDesktop>(s); };
  parts.system = &system;
  parts.clock = seams.clock;

  auto s = std::make_shared<Session>(std::move(parts));
  s->isSecureDesktop = [] { return true; };
  s->svc->Start();
  protocol::ServiceMessage announcement;
  announcement.t = "desktop";
  announcement.secure = true;
  announcement.sas = sas;
  announcement.login = true;
  s->emit(announcement);
  s->startAnnouncer();
  // Set before the capture loop starts, so that the loop finds the flag already raised.
  s->keyframe.store(true);
  s->startCaptureLoop(fps);
  s->desktop->watchDesktop();
  return s;
}

}  // namespace vls::session
