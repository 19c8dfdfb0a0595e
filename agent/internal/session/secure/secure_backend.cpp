// The secure worker's backend: its construction checks, the observation, capture and input on
// the Winlogon desktop, and the close.
#include "agent/internal/session/secure/secure_backend.hpp"

#include <algorithm>
#include <utility>

#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/session/secure/secure_rpc.hpp"
#include "base/unicode.hpp"

namespace vls::session {
namespace {

// The well-known SID of the LocalSystem account.
constexpr std::string_view kLocalSystemSid = "S-1-5-18";

// Fails closed: a token or user that cannot be read counts as not being SYSTEM.
bool RunsAsSystem(platform::Tokens& tokens) {
  base::Result<std::unique_ptr<platform::Token>> token = tokens.ProcessToken(0);
  if (!token) return false;
  base::Result<std::string> user = (*token)->User();
  return user && *user == kLocalSystemSid;
}

}  // namespace

// Takes over a desktop handle that is already open and attached; close() gives it back.
windowsSecureBackend::windowsSecureBackend(SecureConfig cfg, platform::System system,
                                           platform::DesktopHandle desktop,
                                           secureBackendWaits waits)
    : cfg_(std::move(cfg)), system_(std::move(system)), waits_(waits), desktop_(desktop) {}

// Stops the Default-desktop thread only. The banner and the desktop handle are ended by close(),
// which the owner must call first.
windowsSecureBackend::~windowsSecureBackend() { def_.stop(); }

// Without a banner handle the session is reported as ended, with generation 0. Otherwise a stop
// request, the end of the banner thread or a console that is no longer ours each end it, and
// terminated_ is never cleared, so an ended session stays ended.
secureObservation windowsSecureBackend::observe() {
  if (!ui_) return {.active = false, .banner = false, .terminated = true, .generation = 0};
  if (ui_->terminate.TryReceive()) terminated_ = true;
  if (ui_->done.IsClosed()) terminated_ = true;
  if (!consoleIsOurs()) terminated_ = true;
  return {.active = inputDesktopActive(),
          .banner = bannerVisible(),
          .terminated = terminated_,
          .generation = generation_->load()};
}

// Checks the desktop and banner before any work and again after the grab, since the user may
// switch desktops in between. The capturer and injector are made at the first capture that passes
// the first check.
secureCapture windowsSecureBackend::capture(const SecureRequest& req) {
  if (!inputDesktopActive() || !bannerVisible()) {
    return {.frame = {}, .cursor = {}, .error = base::New("secure desktop unavailable")};
  }
  // Out-of-range levels go to the nearest end: -3 becomes 0, and 9 becomes the last index when
  // there are fewer than ten levels.
  const auto level = static_cast<size_t>(
      std::clamp<int64_t>(req.level, 0, static_cast<int64_t>(levels.size()) - 1));
  if (!cap_) {
    CapturerOptions options;
    options.monitors = system_.monitors;
    options.duplication = system_.desktop_duplication;
    options.screen_copy = system_.screen_copy;
    options.cursors = system_.cursors;
    options.quality = levels[level].quality;
    // The secure desktop is always copied with GDI.
    options.gdi_only = true;
    cap_ = std::make_unique<Capturer>(std::move(options));
    Capturer* cap = cap_.get();
    // The injector maps points through a raw pointer to the capturer, so it must never outlive
    // cap_.
    inj_ = std::make_unique<Injector>(*system_.synthetic_input, [cap](int64_t x, int64_t y) {
      return cap->ToVirtualDesk(static_cast<int32_t>(x), static_cast<int32_t>(y));
    });
  }
  cap_->SetLevel(levels[level].quality, levels[level].half);
  cap_->SetSelected(static_cast<int32_t>(req.screen));

  // A change of cursor mode or of area forces a complete picture, even if the request asked for
  // changes only.
  bool complete = req.keyframe;
  if (cap_->LocalCursor() != req.local_cursor) {
    cap_->SetLocalCursor(req.local_cursor);
    complete = true;
  }
  cap_->RefreshScreens(false);
  const Area area = cap_->SelectedArea();
  if (area != cap_->Rectangle()) {
    cap_->Resize(area);
    complete = true;
  }
  if (base::Error err = cap_->Grab()) return {.frame = {}, .cursor = {}, .error = err};
  // The picture goes out only if it shows the secure desktop with our banner.
  if (!inputDesktopActive() || !bannerVisible()) {
    return {.frame = {}, .cursor = {}, .error = base::New("secure desktop changed")};
  }
  base::Result<std::optional<Frame>> tiles = cap_->TilesOfImage(complete);
  if (!tiles) return {.frame = {}, .cursor = cap_->CursorCss(), .error = tiles.error()};
  std::optional<Frame> frame = std::move(*tiles);
  // Every successful capture answers some bytes: nothing changed is the empty tiles frame.
  if (!frame) frame = cap_->Empty();
  secureCapture out{.frame = {}, .cursor = cap_->CursorCss(), .error = {}};
  if (frame) out.frame.assign(frame->begin(), frame->end());
  return out;
}

void windowsSecureBackend::apply(const protocol::InputMessage& input) {
  // Input that cannot reach the secure desktop is dropped: the engine's next observation
  // tells the service that the desktop changed.
  if (!cfg_.control || !inj_ || !inputDesktopActive() || !bannerVisible()) return;
  inj_->Apply(input);
}

// Default-desktop input is released first, whether or not a capture ever made inj_.
void windowsSecureBackend::release() {
  releaseDefault();
  if (!inj_) return;
  if (inputDesktopActive() && bannerVisible()) {
    inj_->ReleaseAll();
  } else {
    // The desktop that received the presses no longer takes input: forget them unsent.
    inj_->Forget();
  }
}

// Held input is released first, while the injector and the desktop still exist.
void windowsSecureBackend::close() {
  release();
  if (cap_) {
    cap_->Release();
    // Before cap_, which the injector's mapping points into.
    inj_.reset();
    cap_.reset();
  }
  if (ui_) {
    ui_->stop();
    (void)waitBannerDone(*ui_, waits_.done);
  }
  if (desktop_) {
    (void)system_.desktops->CloseDesktop(desktop_);
    // Zero marks the handle as given back, so a second close() does not close it twice.
    desktop_ = 0;
  }
  def_.stop();
}

// The identity, session and station checks come before the desktop is opened, so their failures
// leave nothing to undo.
base::Result<std::unique_ptr<secureBackend>> newWindowsSecureBackend(const SecureConfig& cfg,
                                                                     const platform::System& system,
                                                                     secureBackendWaits waits) {
  if (!RunsAsSystem(*system.tokens)) return base::Fail(base::New("SYSTEM identity required"));
  base::Result<uint32_t> own_session = system.tokens->ProcessSessionId(0);
  // The worker's own session and the active console must both be the configured one.
  if (!own_session || *own_session != cfg.session_id ||
      system.sessions->ActiveConsoleSessionId() != cfg.session_id) {
    return base::Fail(base::New("console session mismatch"));
  }
  // Station names compare without case: "winsta0" passes.
  if (!base::EqualFold(system.desktops->ProcessStationName(), platform::kInteractiveStation)) {
    return base::Fail(base::New("interactive station required"));
  }
  base::Result<platform::DesktopHandle> desktop =
      attachNamedDesktop(*system.desktops, platform::kWinlogonDesktop);
  if (!desktop) return base::Fail(desktop.error());

  auto backend = std::make_unique<windowsSecureBackend>(cfg, system, *desktop, waits);
  base::Error failed = backend->start();
  if (failed) {
    // Destroying the backend would not close the desktop handle or stop the banner, so close() is
    // called by hand.
    backend->close();
    return base::Fail(failed);
  }
  return std::unique_ptr<secureBackend>(std::move(backend));
}

base::Error windowsSecureBackend::start() {
  ui_ = startUI();
  std::optional<Decision> decision = waitDecision();
  if (!decision) return base::New("secure banner timeout");
  // An accepted decision is not enough: the banner must also be found on screen.
  if (*decision != Decision::kAccepted || !bannerVisible()) {
    return base::New("secure banner unavailable");
  }
  return {};
}

base::Error RunSecureWorker(SecureConn& conn, const platform::System& system) {
  // A C++ thread is one operating-system thread for life: the desktop the backend attaches it
  // to stays its own.
  return runSecureRPC(
      conn, [&system](const SecureConfig& cfg) { return newWindowsSecureBackend(cfg, system); });
}

}  // namespace vls::session
