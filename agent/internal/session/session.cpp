/*
 * Runs a support session from the user's consent to shutdown. Start shows the user interface,
 * waits for its decision and, unless that ends the matter, builds a Session from the parts and
 * starts the services, the announcer and the capture loop. During the session, messages go out as
 * JSON through the services' queue, frames get their marks from flow, and a change of route resets
 * flow and the capture rate. inputMu guards the release of inputs and rateMu the handover of a new
 * rate. Close stops everything in a fixed order, input first.
 */
#include "agent/internal/session/session.hpp"

#include <utility>

#include "agent/internal/session/capture/capturer.hpp"
#include "agent/internal/session/secure_desktop.hpp"
#include "base/json.hpp"
#include "shared/protocol/stream_mark.hpp"

namespace vls::session {

// A value out of range becomes the default, not the nearest limit: both 0 and kMaxFPS + 1 give
// kDefaultFPS. The result also serves as a divisor in startCaptureLoop.
int boundFPS(int fps) { return fps < 1 || fps > kMaxFPS ? kDefaultFPS : fps; }
int boundQuality(int quality) {
  return quality < 1 || quality > kMaxQuality ? kDefaultQuality : quality;
}

namespace {

// The options hold bare pointers into the session and the system, and the reboot callback holds a
// reference to the session, so both must outlive the services.
ServicesOptions servicesOptions(Session& s, const SessionParts& parts) {
  ServicesOptions o;
  o.caps = parts.caps;
  o.no_clip = parts.noClipboard;
  o.no_files = parts.noFiles;
  o.screens = s.workerScreens ? static_cast<ScreenSource*>(s.workerScreens.get())
                              : &s.cap->Screens();
  o.reboot = [&s] { s.reboot.Close(); };
  if (parts.system) {
    o.clipboard = parts.system->clipboard.get();
    o.known_folders = parts.system->known_folders.get();
    o.environment = parts.system->environment.get();
    o.volumes = parts.system->volumes.get();
  }
  o.clock = parts.clock;
  return o;
}

}  // namespace

// Members are initialised in the order of their declaration, not of this list; workerScreens reads
// cap, so cap must be declared before it.
Session::Session(SessionParts parts)
    : control(parts.control),
      fps(parts.fps),
      clock(*parts.clock),
      flow(newFlow(*parts.clock)),
      ui(std::move(parts.ui)),
      cap(std::move(parts.cap)),
      workerScreens(parts.screensFromWorker ? std::make_unique<WorkerScreens>(cap->Screens())
                                            : nullptr),
      inj(parts.inj ? std::move(parts.inj) : std::make_unique<NoInjector>()),
      desktopPipe(std::move(parts.desktopPipe)),
      caps_(parts.caps) {
  // Reads cap and workerScreens from the session, as cap has already been moved out of parts.
  svc = std::make_unique<Services>(servicesOptions(*this, parts));
  // Last: the routines may use everything above.
  desktop = parts.newDesktop ? parts.newDesktop(*this) : std::make_unique<LocalDesktop>(*this);
  std::tie(stopCtx_, cancelStop_) = base::WithCancel(base::Background());
}

Session::~Session() {
  Close();
  // Close does not join the announcer. Destroying a thread that is still joinable would end the
  // program.
  if (announcer_.joinable()) announcer_.join();
}

// Later calls do nothing, and a concurrent one waits for the first to finish. The capture loop is
// joined before the services, the desktop and the interface are closed, so it cannot use them
// afterwards. Never call this from the loop's own thread, which would wait for itself.
void Session::Close() {
  std::call_once(stopOnce_, [this] {
    endInput();
    stop.Close();
    cancelStop_();
    // A session closed before startCaptureLoop has no loop to wait for.
    if (loopStarted_) {
      done.Wait();
      loopThread_.join();
    }
    svc->Close();
    desktop->close();
    if (desktopPipe) desktopPipe->close();
    if (ui) ui->stop();
  });
}

// The exchange lets only the first call release the inputs, and the lock keeps that apart from the
// release in setDirect.
void Session::endInput() {
  std::lock_guard lock(inputMu);
  if (inputEnded.exchange(true)) return;
  desktop->releaseInputs();
}

// loopFps must be at least 1. A rate of 30 gives a period of 33333333 ns.
void Session::startCaptureLoop(int loopFps) {
  base::Timer ticker = clock.NewTimer(std::chrono::nanoseconds(1'000'000'000 / loopFps));
  loopStarted_ = true;
  loopThread_ = std::thread(
      [this, loopFps, t = std::move(ticker)]() mutable { captureLoop(loopFps, std::move(t)); });
}

void Session::startAnnouncer() {
  base::Timer ticker = clock.NewTimer(kStatsEvery);
  announcer_ =
      std::thread([this, t = std::move(ticker)]() mutable { announceScreen(std::move(t)); });
}

// Does not wait: a message the queue cannot take at once is lost, as is one that cannot be
// marshalled. Use emitWaiting where the message must not be dropped for lack of room.
void Session::emit(const protocol::ServiceMessage& msg) {
  base::Result<std::string> json = base::json::Marshal(msg);
  if (!json) return;
  (void)svc->Out().TrySend(OutMsg{false, std::move(*json)});
}

// Waits for the queue, but Close cancels stopCtx_ and so frees a caller still waiting.
void Session::emitWaiting(const protocol::ServiceMessage& msg) {
  base::Result<std::string> json = base::json::Marshal(msg);
  if (!json) return;
  (void)svc->Out().Send(stopCtx_, OutMsg{false, std::move(*json)});
}

void Session::setDirect(bool isDirect) {
  paths.fetch_add(1);
  keyframe.store(true);
  {
    std::lock_guard lock(inputMu);
    // When the direct route is lost, a key or button release sent over it may never arrive, so
    // whatever is held is released here. Either flag is enough to show that the direct route was
    // in use.
    if (!isDirect && (direct.load() || inputDirect) && control) desktop->releaseInputs();
    if (!isDirect) inputDirect = false;
    direct.store(isDirect);
  }
  // Must come before retune, which asks flow for its cadence.
  flow->reset();
  retune();
}

void Session::retune() {
  int cadence = flow->cadence();
  // Without a cadence from flow, a direct route runs at kMaxFPS and any other at the session's own
  // fps.
  if (cadence <= 0) cadence = direct.load() && fps < kMaxFPS ? kMaxFPS : fps;
  // The old rate is taken out before the new one goes in, so the loop finds the latest. The lock
  // keeps two callers from mixing these steps.
  std::lock_guard lock(rateMu);
  (void)rate.TryReceive();
  (void)rate.TrySend(cadence);
}

// Generation 0 leaves the mark from flow as it is. Otherwise the mark is parsed, given the
// generation as e and written again; one that does not parse is returned unchanged.
std::string Session::frameSent(std::span<const std::uint8_t> data, int level,
                               std::string_view cursor, std::int64_t probeN,
                               std::uint64_t generation) {
  std::string mark = flow->sent(static_cast<std::int64_t>(data.size()), level, cursor, probeN);
  if (generation == 0) return mark;
  base::Result<protocol::FrameMark> parsed = protocol::ParseFrameMark(mark);
  if (!parsed) return mark;
  parsed->e = static_cast<std::int64_t>(generation);
  std::string with;
  protocol::AppendFrameMark(with, *parsed);
  return with;
}

AgentStats Session::stats() {
  const flowStats f = flow->stats();
  AgentStats a;
  a.cap = cap->DuplicationActive() ? "dxgi" : "gdi";
  a.cm = f.captureCost;
  a.fps = f.fps;
  a.lv = f.level;
  a.fr = f.sentTotal;
  a.bl = f.blockedTotal;
  a.lo = f.lostTotal;
  a.ps = paths.load();
  a.gf = cap->GpuFails();
  a.vc = cap->VideoCodec();
  // The video rate is filled in only when a codec is in use.
  if (!a.vc.empty()) a.kb = flow->videoKbps();
  return a;
}

std::unique_ptr<LoopCapturer> newSessionCapturer(const platform::System& system,
                                                 const SessionSeams& seams, int quality) {
  // A factory in seams replaces the whole capturer, and the system's parts are then not touched.
  if (seams.newCapturer) return seams.newCapturer(quality);
  return std::make_unique<CapturerForLoop>(std::make_unique<Capturer>(CapturerOptions{
      .monitors = system.monitors,
      .duplication = system.desktop_duplication,
      .screen_copy = system.screen_copy,
      .cursors = system.cursors,
      .input_desktop = system.input_desktop,
      .quality = quality,
      .media_foundation = system.media_foundation,
      .clock = seams.clock,
  }));
}

std::pair<std::shared_ptr<Session>, Decision> Start(const StartParams& params,
                                                    const platform::System& system,
                                                    SessionSeams seams) {
  const int fps = boundFPS(params.FPS);
  const int quality = boundQuality(params.Quality);

  std::shared_ptr<uiHandle> ui = seams.startUI(uiRequest{
      .technicianName = params.TechnicianName,
      .consentRequired = params.ConsentRequired,
      .consentTimeout = params.ConsentTimeout,
      .deviceName = params.DeviceName,
      .control = params.Control,
      .clock = seams.clock,
  });
  // This wait has no deadline of its own; the consent timeout is handed to the interface. A failed
  // receive counts as kFailed.
  base::Result<Decision> decided = ui->decision.Receive(base::Background());
  const Decision decision = decided ? *decided : Decision::kFailed;
  // Any other decision goes on, and is reported as kAccepted at the end.
  if (decision == Decision::kRefused || decision == Decision::kTimedOut ||
      decision == Decision::kFailed) {
    ui->stop();
    return {nullptr, decision};
  }

  SessionParts parts;
  parts.control = params.Control;
  parts.fps = fps;
  parts.caps.insert(params.Caps.begin(), params.Caps.end());
  parts.noClipboard = params.NoClipboard;
  parts.noFiles = params.NoFiles;
  parts.ui = std::move(ui);
  parts.cap = newSessionCapturer(system, seams, quality);
  if (seams.newInjector) {
    parts.inj = seams.newInjector(*parts.cap);
  } else {
    // The bare pointer stays valid when parts.cap is moved into the session, as only the ownership
    // moves. The injector must not be used after the capturer is gone.
    LoopCapturer* capturer = parts.cap.get();
    parts.inj = std::make_unique<Injector>(*system.synthetic_input, [capturer](std::int64_t x,
                                                                               std::int64_t y) {
      return capturer->ToVirtualDesk(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    });
  }
  parts.newDesktop = std::move(seams.newDesktop);
  parts.desktopPipe = std::move(seams.desktopPipe);
  // A factory from seams comes first, then SecureDesktop if there is a pipe; with neither, the
  // constructor falls back to LocalDesktop.
  if (!parts.newDesktop && parts.desktopPipe) {
    parts.newDesktop = [](Session& s) { return std::make_unique<SecureDesktop>(s); };
  }
  parts.system = &system;
  parts.clock = seams.clock;

  auto s = std::make_shared<Session>(std::move(parts));
  s->svc->Start();
  s->startAnnouncer();
  // Set before the loop's thread exists, so its first pass can already see the request.
  s->keyframe.store(true);
  s->startCaptureLoop(fps);
  if (s->desktop->hasPipe()) {
    if (system.window_processes) {
      LoopCapturer* capturer = s->cap.get();
      // The zone is asked for through the capturer at each call, so the check follows a change of
      // screen.
      s->elevated = NewElevationCheck(
          *system.window_processes, [capturer] { return capturer->Zone(); }, *seams.clock);
    }
    s->desktop->watchDesktop();
  }
  return {s, Decision::kAccepted};
}

}  // namespace vls::session
