// One remote-control session on the device, from the person's consent to the technician's end:
// the session window (consent dialog and banner), the capturer, the input sink, the flow
// controller and the side services, and the capture loop that turns the screen into frames.
//
// The session never touches the network. A transport drains `frames` and `svc->Out()`, sends
// each frame followed by the mark `frameSent` returns, feeds the viewer's input to `inputFrom`,
// service messages to `Service`, file chunks to `svc->Chunk` while `inputEnded` is false, path
// changes to `setDirect`, and ends with "USER_TERMINATED" or "DEVICE_REBOOT" when `UserEnded`
// or `RebootRequested` fires. Whoever started the session calls `Close` once the transport has
// returned.
//
// Nothing the capture loop or the input path does ever waits for the transport: frames are
// offered to `frames` and dropped when it is full, and their service messages go to the
// outgoing queue the same way (`emit`). The announcer's messages wait for room, but only until
// the session stops (`emitWaiting`). So `Close` returns even when the transport has stopped
// draining.
//
// Threads: the capture loop runs on a thread of its own, the announcer on another; inputFrom,
// Service, setDirect, frameSent and endInput may be called from any thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/capture/loop_capturer.hpp"
#include "agent/internal/session/desktop_routines.hpp"
#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/input/elevation_check.hpp"
#include "agent/internal/session/input/injector.hpp"
#include "agent/internal/session/secure/desktop_pipe.hpp"
#include "agent/internal/session/services/services.hpp"
#include "agent/internal/session/start_params.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/out_frame.hpp"
#include "agent/internal/session/ui/session_ui.hpp"
#include "agent/internal/session/worker_screens.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "shared/protocol/service_message.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

// Bounds applied by Start.
inline constexpr int kMaxFPS = 30;
inline constexpr int kDefaultFPS = 10;
inline constexpr int kMaxQuality = 95;
inline constexpr int kDefaultQuality = 65;
// The capture loop slows down to 10 steps a second after this many idle steps in a row.
inline constexpr int kIdleSteps = 20;
inline constexpr int kSlowFPS = 10;
inline constexpr base::Duration kSlowPeriod = std::chrono::milliseconds(100);
// A run of capture failures longer than this turns the screen state to "capture".
inline constexpr base::Duration kFailureRun = std::chrono::seconds(2);
inline constexpr base::Duration kScreenStateEvery = std::chrono::seconds(1);
inline constexpr base::Duration kStatsEvery = std::chrono::seconds(10);

// The screen states announced with "st".
inline constexpr std::string_view kScreenOK = "ok";
inline constexpr std::string_view kScreenSecure = "secure";
inline constexpr std::string_view kScreenCapture = "capture";
inline constexpr std::string_view kScreenSecureActive = "secure-active";

// The capability that lets "keys" press combinations.
inline constexpr std::string_view kCapControlInput = "CONTROL_INPUT";

// Kind byte of a video frame.
inline constexpr std::uint8_t kVideoFrameKind = 3;

// A pending mouse probe; compared by identity, so that a newer one set meanwhile survives.
struct mouseProbe {
  std::int64_t n = 0;
};

// The session statistics ("ast").
struct AgentStats {
  std::string cap;  // "dxgi" or "gdi"
  base::Duration cm{0};
  int fps = 0;
  int lv = 0;
  std::int64_t fr = 0, bl = 0, lo = 0;
  std::int32_t ps = 0;
  std::int32_t gf = 0;
  std::string vc;
  std::int64_t kb = 0;
};

// The statistics message: "t" "ast", then cap, cm (milliseconds with three decimals, truncated
// to whole microseconds), fps, lv, fr, bl, lo, ps, gf, and vc and kb when set.
base::Result<std::string> statsJson(const AgentStats& stats);

class Session;

// What Start makes a session of; each seam has the real part as its default.
struct SessionSeams {
  // Opens the session window.
  std::function<std::shared_ptr<uiHandle>(const uiRequest&)> startUI = &session::startUI;
  // The capturer at the bounded quality; none: a Capturer over the system's facilities.
  std::function<std::unique_ptr<LoopCapturer>(int quality)> newCapturer;
  // The input sink; none: an Injector over the system's synthetic input and the capturer.
  std::function<std::unique_ptr<SessionInjector>(LoopCapturer& capturer)> newInjector;
  // The desktop routines; none: SecureDesktop with a desktop pipe, LocalDesktop without.
  std::function<std::unique_ptr<DesktopRoutines>(Session& session)> newDesktop;
  // The session helper's desktop pipe to the service, or none; the session closes it.
  std::shared_ptr<DesktopPipe> desktopPipe;
  // Every timer of the session; it must outlive the session.
  const base::Clock* clock = &base::SystemClock();
};

// What a Session is built from: by Start, or by a caller that builds its own record (the
// login-screen session) and starts the two tasks itself.
struct SessionParts {
  bool control = false;
  int fps = kDefaultFPS;
  std::set<std::string, std::less<>> caps;
  bool noClipboard = false;
  bool noFiles = false;
  std::shared_ptr<uiHandle> ui;
  std::unique_ptr<LoopCapturer> cap;
  std::unique_ptr<SessionInjector> inj;
  std::function<std::unique_ptr<DesktopRoutines>(Session& session)> newDesktop;
  std::shared_ptr<DesktopPipe> desktopPipe;
  // The screens announced are the secure worker's pictures' (WorkerScreens), not the
  // capturer's: the login-screen session.
  bool screensFromWorker = false;
  // The platform facilities of the services (clipboard, folders, volumes); may be null.
  const platform::System* system = nullptr;
  const base::Clock* clock = &base::SystemClock();
};

class Session {
 public:
  explicit Session(SessionParts parts);
  // Closes when Close was not called, and joins the session's threads.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the session, once: endInput, stop, the capture loop's end, the services' close, the
  // desktop pipe's close, the session window's stop. Later calls do nothing.
  void Close();
  // Stops accepting input and releases everything held.
  void endInput();
  // The banner's stop button (one token per press) and the technician's reboot request.
  base::Queue<bool>& UserEnded() { return ui->terminate; }
  const base::Event& RebootRequested() const { return reboot; }

  void inputFrom(const protocol::InputMessage& msg, Link* link, bool viaDirect);
  void Service(const protocol::ServiceMessage& msg);
  void setDirect(bool isDirect);
  std::string frameSent(std::span<const std::uint8_t> data, int level, std::string_view cursor,
                        std::int64_t probeN, std::uint64_t generation);

  // The two tasks, each on a thread of its own that the session joins; their timers are armed
  // before these return.
  void startCaptureLoop(int loopFps);
  void startAnnouncer();

  // Queues a service message for the technician without waiting; dropped when the queue is
  // full. For the capture loop, the input path and the desktop routines.
  void emit(const protocol::ServiceMessage& msg);
  // The same, waiting for room until the session stops.
  void emitWaiting(const protocol::ServiceMessage& msg);

  AgentStats stats();

  // Everything below is the session's record, read by the transports, the desktop routines and
  // the tests.
  const bool control;
  const int fps;
  base::Queue<int> rate{1};
  base::WakeSignal wake;
  base::Queue<std::string> screenSt{1};
  std::atomic<bool> direct{false};
  std::atomic<std::int32_t> paths{0};
  std::mutex rateMu;
  base::Queue<outFrame> frames{1};
  const base::Clock& clock;
  std::unique_ptr<session::flow> flow;
  std::shared_ptr<uiHandle> ui;
  std::unique_ptr<LoopCapturer> cap;
  // The screens the services announce when they are the worker's; null otherwise.
  std::unique_ptr<WorkerScreens> workerScreens;
  std::unique_ptr<SessionInjector> inj;
  std::mutex inputMu;
  std::atomic<bool> inputEnded{false};
  bool inputDirect = false;  // guarded by inputMu
  std::unique_ptr<DesktopRoutines> desktop;
  // The desktop requests to the service, or null; closed by Close.
  const std::shared_ptr<DesktopPipe> desktopPipe;
  std::atomic<bool> secureActive{false};
  std::atomic<std::uint64_t> secureEpoch{0}, workerEpoch{0};
  std::atomic<std::uint64_t> desktopGeneration{0};
  std::atomic<bool> localCursor{false};
  std::atomic<bool> videoWant{false};
  // Replaces the secure-desktop test (the login-screen session: always true).
  std::function<bool()> isSecureDesktop;
  std::optional<ElevationPredicate> elevated;
  std::set<std::string> elevDown;  // guarded by inputMu
  std::atomic<bool> keyframe{false};
  std::atomic<std::shared_ptr<const mouseProbe>> probe;
  base::Event stop;
  base::Event done;
  std::unique_ptr<Services> svc;
  base::Event reboot;

  // For tests: capture steps run, and the ticker's period after the last change, published by
  // the capture loop.
  std::atomic<std::uint64_t> loopSteps{0};
  std::atomic<std::int64_t> loopPeriod{0};

 private:
  friend class captureStepper;
  struct loopState;  // capture_loop.cpp
  void captureLoop(int loopFps, base::Timer ticker);
  // One step of the loop; false when `stop` closed meanwhile.
  bool loopStep(loopState& st);
  std::string screenState(const loopState& st, bool succeeded, base::Duration now);
  void announceScreen(base::Timer ticker);
  void input(const protocol::InputMessage& msg);
  void retune();
  bool hasCap(std::string_view cap) const { return caps_.count(cap) > 0; }

  const std::set<std::string, std::less<>> caps_;
  // Done when `stop` closes: what emitWaiting waits with.
  base::Context stopCtx_;
  base::CancelFunc cancelStop_;
  std::once_flag stopOnce_;
  bool loopStarted_ = false;
  std::thread loopThread_;
  std::thread announcer_;
};

// The session window's decision and, on 0, the running session. Blocks until the window
// decides. Decision 1, 2 or 3: no session, and the window has been told to stop.
std::pair<std::shared_ptr<Session>, Decision> Start(const StartParams& params,
                                                    const platform::System& system,
                                                    SessionSeams seams = {});

// The capturer of `seams`, else a Capturer over the system's facilities, at `quality`.
std::unique_ptr<LoopCapturer> newSessionCapturer(const platform::System& system,
                                                 const SessionSeams& seams, int quality);

// The session the service runs itself on the logon screen, where nobody is logged on: no
// window, no consent, no clipboard or files; capture and input through the secure worker
// alone, whose broker is `broker` (the desktop pipe in direct mode), and Ctrl+Alt+Del when
// `sas`. It announces "desktop" with "secure", "sas" and "login", and runs until Close.
std::shared_ptr<Session> StartLoginScreen(DesktopHandler broker, bool sas,
                                          const StartParams& params, const platform::System& system,
                                          SessionSeams seams = {});

// FPS and Quality as Start bounds them.
int boundFPS(int fps);
int boundQuality(int quality);

}  // namespace vls::session
