/*
 * Routes a session's capture and input between the user's desktop and the worker behind the
 * desktop pipe. An accepted capture stores the worker's epoch in secureEpoch, and applyControl
 * sends that epoch with each secure-desktop event, zero meaning that input must still wait. Worker
 * answers to captures, input and status polls go through desktopResult, which may end the session
 * or close the pipe. changeDesktop, observeDesktopEpoch and captureDesktop take inputMu
 * themselves, while applyElevated expects its caller to hold it. A watcher thread polls the
 * worker's epoch, so a desktop change is noticed between captures too.
 */
#include "agent/internal/session/secure_desktop.hpp"

#include "agent/internal/session/session.hpp"
#include "base/sync.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {

const base::Error errSecureInactive = base::New("bureau sécurisé inactif");
const base::Error errStaleCapture = base::New("capture de bureau périmée");

namespace {

// The worker codes after which the secure desktop is given up for good; so is no answer at all.
bool fatal(std::string_view code) {
  // desktopResult asks only once a request has failed, so an empty code there means a failure for
  // which the worker named no reason.
  return code.empty() || code == "worker_unavailable" || code == "session_ended" ||
         code == "banner_unavailable";
}

bool isRelease(const protocol::InputMessage& msg) {
  return msg.t == "ku" || (msg.t == "pb" && !msg.d);
}

void dropQueuedFrames(Session& s) {
  while (s.frames.TryReceive()) {
  }
}

}  // namespace

std::string heldName(const protocol::InputMessage& msg) {
  if (msg.t == "kd" || msg.t == "ku") return "k" + msg.c;
  if (msg.t == "pb") return "b" + msg.b;
  return {};
}

SecureDesktop::SecureDesktop(Session& session) : s_(session), pipe_(session.desktopPipe) {}

SecureDesktop::~SecureDesktop() { close(); }

void SecureDesktop::close() {
  // The pipe is closed before the join: the watcher tests closed() each time it wakes, and joining
  // first would wait on a thread that keeps polling until the session stops.
  pipe_->close();
  // Joined here, while the session's record it waits on is whole (Close runs before the
  // session's members go).
  std::lock_guard lock(joinMu_);
  // A thread cannot join itself, hence the id check. After the join the thread is no longer
  // joinable, so a second close, such as the destructor's, passes through.
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

WorkerOutcome SecureDesktop::worker(SecureRequest request) { return pipe_->worker(request); }

bool SecureDesktop::onSecureDesktop() {
  // The session's own predicate, when set, replaces the capturer's answer.
  if (s_.isSecureDesktop) return s_.isSecureDesktop();
  return s_.cap->SecureDesktop();
}

void SecureDesktop::newGeneration() {
  // Zero shuts secure-desktop input off in applyControl until captureDesktop accepts a frame and
  // stores its epoch again.
  s_.secureEpoch.store(0);
  s_.desktopGeneration.fetch_add(1);
  s_.probe.store(nullptr);
}

void SecureDesktop::changeDesktop(bool secure) {
  if (s_.secureActive.load() == secure) return;
  std::lock_guard lock(s_.inputMu);
  s_.secureActive.store(secure);
  newGeneration();
  // Keys and buttons still down on the desktop being left would otherwise stay pressed there,
  // since their releases will carry the old generation and be dropped.
  releaseInputs();
  s_.flow->reset();
  s_.cap->Release();
  s_.keyframe.store(true);
  dropQueuedFrames(s_);
}

bool SecureDesktop::observeDesktopEpoch(std::uint64_t epoch) {
  std::lock_guard lock(s_.inputMu);
  return observeLocked(epoch);
}

// Caller holds the input lock. With 5 recorded, 5 is accepted with no other effect, 4 and 0 are
// refused, and 6 opens a generation and is recorded. The first epoch ever seen is recorded without
// opening one, as nothing older exists to discard.
bool SecureDesktop::observeLocked(std::uint64_t epoch) {
  if (epoch == 0) return false;
  const std::uint64_t seen = s_.workerEpoch.load();
  if (epoch < seen) return false;
  if (seen != 0 && seen != epoch) {
    // The worker's desktop changed: nothing of the old one stays.
    newGeneration();
    s_.keyframe.store(true);
    s_.flow->reset();
    dropQueuedFrames(s_);
  }
  s_.workerEpoch.store(epoch);
  return true;
}

bool SecureDesktop::desktopResult(const base::Error& err, const SecureResponse& answer) {
  // Tested before the error, because an answer that succeeded can also carry the end of the
  // session.
  if (answer.terminated) {
    // The relay ends the session as the user's own end.
    if (s_.ui) (void)s_.ui->terminate.TrySend(true);
    return true;
  }
  if (!err) return false;
  // Other codes fail the one request: the pipe stays open and the caller may try again.
  if (!fatal(answer.error)) return false;
  pipe_->close();
  protocol::ServiceMessage m;
  m.t = "desktop";
  s_.emit(m);
  return true;
}

base::Result<DesktopCapture> SecureDesktop::captureDesktop(bool forced, int level) {
  if (!s_.secureActive.load()) {
    base::Result<std::optional<Frame>> frame = s_.cap->Capture(forced);
    if (!frame) return base::Fail(frame.error());
    return DesktopCapture{std::move(*frame), s_.cap->CursorName()};
  }
  if (!pipe_->ready()) return base::Fail(ErrSecureUnreachable);
  SecureRequest request{.op = "capture",
                        .keyframe = forced,
                        .level = level,
                        .screen = s_.cap->Screens().Selected(),
                        .local_cursor = s_.localCursor.load() && s_.control};
  WorkerOutcome out = worker(request);
  (void)desktopResult(out.err, out.answer);
  if (out.err) return base::Fail(out.err);
  if (!out.answer.active || out.answer.terminated) return base::Fail(errSecureInactive);
  {
    // The lock is taken only after the worker has answered, so input is not held up by a capture
    // in progress. The epoch may have moved on meanwhile, which is why it is compared here.
    std::lock_guard lock(s_.inputMu);
    if (!observeLocked(out.answer.epoch) || s_.workerEpoch.load() != out.answer.epoch) {
      return base::Fail(errStaleCapture);
    }
    s_.secureEpoch.store(out.answer.epoch);
  }
  DesktopCapture captured;
  captured.cursor = std::move(out.answer.cursor);
  if (out.answer.frame.empty()) return captured;
  // The header is enough here: every capture goes through this, and the tiles are the
  // viewer's to read.
  base::Result<protocol::TileFrameHeader> picture = protocol::ParseFrameHeader(out.answer.frame);
  // A halved level gives a picture smaller than the screen, so only a level inside the table and
  // not halved may tell the screen's size.
  const bool fullSize = level >= 0 && static_cast<std::size_t>(level) < levels.size() &&
                        !levels[static_cast<std::size_t>(level)].half;
  if (picture && s_.workerScreens && fullSize) {
    s_.workerScreens->notePicture(picture->width, picture->height);
  }
  // The worker answers every capture with bytes: an unchanged desktop with its empty tiles
  // frame. That is no picture for the loop, whose idle rules then apply as on the user's
  // desktop; the frame stays at hand for a cursor name or a probe.
  if (picture && picture->count == 0 && out.answer.frame.size() == protocol::kTileFrameHeaderSize) {
    captured.empty = std::move(out.answer.frame);
  } else {
    captured.frame = std::move(out.answer.frame);
  }
  return captured;
}

bool SecureDesktop::applyControl(const protocol::InputMessage& msg) {
  // Handled ahead of the generation check, so a release of everything works even when it names an
  // old generation. It goes to both sinks, as either may hold a key.
  if (msg.t == "rel") {
    s_.inj->Apply(msg);
    if (pipe_->ready()) (void)worker({.op = "release"});
    return true;
  }
  if (static_cast<std::uint64_t>(msg.e) != s_.desktopGeneration.load()) return false;
  const bool secure = s_.secureActive.load();
  // The desktop can switch before changeDesktop has run; an event arriving in between is dropped
  // rather than sent to the wrong desktop.
  if (onSecureDesktop() != secure) return false;
  if (!secure) {
    if (!applyElevated(msg)) s_.inj->Apply(msg);
    return true;
  }
  const std::uint64_t epoch = s_.secureEpoch.load();
  if (!pipe_->ready() || epoch == 0) return false;
  WorkerOutcome out = worker({.op = "input", .epoch = epoch, .input = msg});
  (void)desktopResult(out.err, out.answer);
  if (!out.err && out.answer.active && !out.answer.terminated) return true;
  s_.keyframe.store(true);
  return false;
}

bool SecureDesktop::applyElevated(const protocol::InputMessage& msg) {
  if (!s_.elevated || !pipe_->ready()) return false;
  const std::string name = heldName(msg);
  bool goes = false;
  if (isRelease(msg)) {
    // A release follows its press: it goes to the worker only if the press went there, wherever
    // the pointer is now. On false the caller gives the event to the local sink.
    goes = s_.elevDown.erase(name) > 0;
  } else {
    goes = (*s_.elevated)(msg);
  }
  if (!goes) return false;
  const Area zone = s_.cap->Zone();
  WorkerOutcome out =
      worker({.op = "dinput", .input = msg, .area = {zone.x, zone.y, zone.w, zone.h}});
  if (!out.err && !out.answer.terminated) {
    // Recorded only after the worker took the press, so a failed press leaves no release owed to
    // it. Events without a held name, such as moves, are not recorded.
    if (!isRelease(msg) && !name.empty()) s_.elevDown.insert(name);
    return true;
  }
  (void)desktopResult(out.err, out.answer);
  return false;
}

void SecureDesktop::releaseInputs() {
  s_.elevDown.clear();
  s_.inj->ReleaseAll();
  if (pipe_->ready()) (void)worker({.op = "release"});
}

void SecureDesktop::requestSAS() {
  if (!s_.control) return;
  protocol::ServiceMessage m;
  m.t = "sas";
  // Blocked is the starting state, so a pipe without this ability, or a reply that is neither an
  // error nor "sent", reports the default text.
  m.state = "blocked";
  m.err = std::string(kTextNoSecureModule);
  if (pipe_->sas()) {
    DesktopOutcome out = pipe_->call(std::nullopt, true);
    if (out.err) {
      m.err = out.err.message();
    } else if (out.reply.sent) {
      m.state = "sent";
      m.err.clear();
    }
  }
  s_.emit(m);
}

void SecureDesktop::watchDesktop() {
  base::Timer ticker = s_.clock.NewTimer(kDesktopPollEvery);
  watcher_ = std::thread([this, t = std::move(ticker)]() mutable {
    for (;;) {
      if (base::Select({&s_.stop, &t}) == 0 || pipe_->closed()) return;
      // Rearmed before the request, so each pass through the loop, including the one that skips a
      // pipe not ready, has a timer to wait on.
      t.Reset(kDesktopPollEvery);
      if (!pipe_->ready()) continue;
      WorkerOutcome out = worker({.op = "status"});
      // True means the pipe was given up or the session is ending, so polling has no more purpose.
      // After a passing error the loop goes on, without reading an epoch from that answer.
      if (desktopResult(out.err, out.answer)) return;
      if (!out.err) (void)observeDesktopEpoch(out.answer.epoch);
    }
  });
}

}  // namespace vls::session
