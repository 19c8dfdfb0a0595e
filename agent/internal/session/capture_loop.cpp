// The capture loop: a ticker at the session's cadence, and at each tick one step that asks the
// flow controller whether and how to capture, captures, and offers the frame to the transport
// without ever waiting for it.
#include <chrono>
#include <optional>
#include <string>

#include "agent/internal/session/capture_stepper.hpp"
#include "agent/internal/session/encode/video_settings.hpp"
#include "agent/internal/session/session.hpp"

namespace vls::session {

namespace {

// A cadence below 1 counts as 1, which also rules out a division by zero; 30 gives 33,333,333 ns.
base::Duration periodOf(int cadence) {
  return std::chrono::nanoseconds(1'000'000'000 / (cadence < 1 ? 1 : cadence));
}

}  // namespace

// What one step leaves for the next. start must run before the first step, because resetTicker
// goes through the ticker pointer.
struct Session::loopState {
  base::Timer* ticker = nullptr;
  base::Duration period{0};
  int c = 0;  // the cadence
  bool slowed = false;
  int idle = 0;
  int h = 1;  // the level last given to the tiler
  std::string lastCursor;
  std::optional<base::Duration> failingSince;
  std::optional<base::Duration> evaluatedAt;
  std::string lastState{kScreenOK};

  void start(base::Timer& t, int cadence) {
    ticker = &t;
    c = cadence;
    period = periodOf(cadence);
  }

  // The period is stored as well as armed, since captureLoop re-arms from it at each tick;
  // loopPeriod shows it outside the loop.
  void resetTicker(Session& s, base::Duration d) {
    period = d;
    ticker->Reset(d);
    s.loopPeriod.store(d.count());
  }
};

void Session::captureLoop(int loopFps, base::Timer ticker) {
  loopState st;
  st.start(ticker, loopFps);
  loopPeriod.store(st.period.count());

  enum class Ready { kStop, kRate, kWake, kTick };
  for (;;) {
    const Ready ready = base::Select<Ready>({{Ready::kStop, &stop},
                                             {Ready::kRate, &rate},
                                             {Ready::kWake, &wake},
                                             {Ready::kTick, &ticker}});
    if (ready == Ready::kStop) break;
    if (ready == Ready::kRate) {
      std::optional<int> r = rate.TryReceive();
      if (!r || *r < 1) continue;
      st.c = *r;
      // While slowed, the new cadence is only remembered; a wake or the next frame brings it into
      // force.
      if (!st.slowed) st.resetTicker(*this, periodOf(st.c));
      continue;
    }
    if (ready == Ready::kWake) {
      if (!wake.TryTake()) continue;
      if (st.slowed) st.resetTicker(*this, periodOf(st.c));
      st.slowed = false;
      st.idle = 0;
      continue;
    }
    // A ticker keeps its period: re-armed before the step, so the step's own length does not
    // add to it.
    ticker.Reset(st.period);
    const bool going = loopStep(st);
    loopSteps.fetch_add(1);
    if (!going) break;
  }
  ticker.Stop();
  // The capturer is released on the loop's own thread, and done closes last, so that whoever waits
  // for it finds the release finished.
  cap->Release();
  done.Close();
}

// False only when stop has closed: a failed capture, an unchanged desktop and a full queue all
// return true, and the loop goes on.
bool Session::loopStep(loopState& st) {
  if (desktop->hasPipe()) desktop->changeDesktop(desktop->onSecureDesktop());
  if (!flow->canSend()) return true;

  const levelChoice choice = flow->current();
  if (flow->cadenceChanged()) retune();
  const int l = choice.level;
  if (l != st.h) cap->SetLevel(levels[l].quality, levels[l].half);
  if (choice.keyframe) keyframe.store(true);

  const bool wanted = videoWant.load() && !secureActive.load() && cap->CanVideo();
  const Area area = cap->Zone();
  const std::int64_t pixels =
      area.w < 0 || area.h < 0 ? 0 : std::int64_t{area.w} * std::int64_t{area.h};
  videoParams video = flow->setVideo(wanted, pixels);
  if (StartupVideoSettings().off) video.on = false;
  if (video.fps < 1) video.fps = kMaxFPS;
  cap->SetVideo(video);
  // With video on, a full queue skips the capture itself. This comes before the keyframe request
  // is taken, so the request stays pending.
  if (video.on && frames.Size() >= frames.Capacity()) {
    flow->blocked();
    st.h = l;
    return true;
  }

  // Taking the request clears it, so the paths below that queue nothing set it again if this
  // capture was forced.
  const bool forced = keyframe.exchange(false);
  std::shared_ptr<const mouseProbe> pending = probe.load();
  const std::uint64_t generation = desktopGeneration.load();
  const base::Duration t0 = clock.Monotonic();

  base::Result<DesktopCapture> captured = desktop->captureDesktop(forced, l);

  // The desktop was switched during the capture, so the picture may show either one and must not
  // answer the probe.
  if (desktopGeneration.load() != generation) pending = nullptr;
  flow->noteCapture(clock.Since(t0));
  const bool succeeded = captured.has_value();
  if (succeeded) {
    st.failingSince.reset();
  } else if (!st.failingSince) {
    // Only the first failure of a run sets the start; screenState measures the run's length from
    // it.
    st.failingSince = t0;
  }

  const base::Duration now = clock.Monotonic();
  if (!st.evaluatedAt || now - *st.evaluatedAt >= kScreenStateEvery) {
    st.evaluatedAt = now;
    std::string state = screenState(st, succeeded, now);
    // Only a change is announced, and a state still unread is taken out first to make room for the
    // newer one.
    if (state != st.lastState) {
      (void)screenSt.TryReceive();
      (void)screenSt.TrySend(state);
      st.lastState = state;
      if (state == kScreenOK) keyframe.store(true);
    }
  }

  std::optional<Frame> frame;
  std::string cursor;
  if (succeeded) {
    frame = std::move(captured->frame);
    cursor = std::move(captured->cursor);
    // No new picture, but a probe or a changed cursor name still has to travel: an empty frame
    // carries it, the desktop's own when it supplied one.
    if (!frame && (pending || (!cursor.empty() && cursor != st.lastCursor))) {
      frame = captured->empty ? std::move(captured->empty) : cap->Empty();
    }
  }

  if (!frame) {
    if (forced) keyframe.store(true);
    st.h = l;
    ++st.idle;
    // Equality makes the slowdown happen once per idle run, and a cadence already at or below
    // kSlowFPS is left alone.
    if (st.idle == kIdleSteps && st.c > kSlowFPS) {
      st.resetTicker(*this, kSlowPeriod);
      st.slowed = true;
    }
    return true;
  }

  if (st.slowed) st.resetTicker(*this, periodOf(st.c));
  const bool isVideo = !frame->empty() && (*frame)[0] == kVideoFrameKind;
  if (forced && !isVideo) flow->keyframeSize(static_cast<std::int64_t>(frame->size()), l);
  int level = l;
  if (isVideo) level = video.half ? 3 : 1;

  // Stop may have closed while the capture ran; the frame is then dropped.
  if (stop.IsClosed()) return false;
  // The loop is the only producer of `frames`, so a queue with room now takes the frame; the
  // frame is kept until then, for Forget when there is none.
  if (frames.Size() >= frames.Capacity()) {
    flow->blocked();
    // Forget suits only a picture the capturer made. LocalDesktop takes none from it while
    // secureActive is set, so a complete frame is requested instead.
    if (secureActive.load()) {
      keyframe.store(true);
    } else {
      cap->Forget(*frame);
    }
    if (forced) keyframe.store(true);
  } else {
    const bool queued = frames.TrySend(outFrame{
        .data = std::move(*frame),
        .level = level,
        .cursor = cursor,
        .probe = pending ? pending->n : 0,
        .generation = generation,
    });
    if (queued) {
      // The probe is cleared only if it is still the one just sent; a newer one stored during the
      // capture waits for the next step.
      if (pending) probe.compare_exchange_strong(pending, nullptr);
      // Recorded only once queued, so a name that did not go out still counts as changed at the
      // next step.
      st.lastCursor = cursor;
    } else {
      flow->blocked();
      keyframe.store(true);
    }
  }
  st.slowed = false;
  st.h = l;
  st.idle = 0;
  return true;
}

// The ticker is there for loopState to re-arm; step never waits for it.
captureStepper::captureStepper(Session& s, int loopFps)
    : s_(s),
      ticker_(s.clock.NewTimer(periodOf(loopFps))),
      st_(std::make_unique<Session::loopState>()) {
  st_->start(ticker_, loopFps);
}

captureStepper::~captureStepper() = default;

bool captureStepper::step() { return s_.loopStep(*st_); }

std::string Session::screenState(const loopState& st, bool succeeded, base::Duration now) {
  std::string state;
  if (desktop->onSecureDesktop()) {
    state = kScreenSecure;
  } else if (!st.failingSince || now - *st.failingSince <= kFailureRun) {
    state = kScreenOK;
  } else {
    state = kScreenCapture;
  }
  // Tested last because it overrides the states above: the secure desktop is shown, but its
  // capture works.
  if (secureActive.load() && succeeded) state = kScreenSecureActive;
  return state;
}

}  // namespace vls::session
