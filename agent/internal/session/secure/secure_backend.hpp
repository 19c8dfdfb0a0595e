// The secure worker's backend on the Winlogon desktop of the console session: the serving
// thread attached to that desktop, the session banner shown there by a thread of its own (which
// also counts desktop switches), GDI captures into tiles frames, the technician's input there,
// and a second thread on the user's Default desktop for the input aimed at windows the session
// helper, running as the user, cannot reach.
//
// Threads: every operation runs on the serving thread, the one that made the backend. The banner
// thread talks to it through the banner's handle and the atomic switch counter only; the
// Default-desktop thread runs the functions handed to it while the serving thread waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/capture/capturer.hpp"
#include "agent/internal/session/input/injector.hpp"
#include "agent/internal/session/secure/secure_engine.hpp"
#include "agent/internal/session/secure/secure_frames.hpp"
#include "agent/internal/session/ui/session_ui.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::session {

// The desktops the worker attaches to, and the access it opens them with
// (DESKTOP_READOBJECTS | CREATEWINDOW | HOOKCONTROL | ENUMERATE | WRITEOBJECTS).
inline constexpr uint32_t kSecureDesktopAccess =
    platform::kDesktopReadObjects | platform::kDesktopCreateWindow | platform::kDesktopHookControl |
    platform::kDesktopEnumerate | platform::kDesktopWriteObjects;
// How many top-level banner windows are looked at before giving up.
inline constexpr int kBannerWindowsLooked = 64;

// The waits of the backend (tests shorten them).
struct secureBackendWaits {
  base::Duration ready = std::chrono::seconds(5);     // the banner thread's window classes
  base::Duration decision = std::chrono::seconds(5);  // the banner shown
  base::Duration done = std::chrono::seconds(1);      // the banner thread gone, at close
};

// The user's Default desktop, from a thread of its own started at the first use: a thread that
// could not attach is never started again.
class defaultDesk {
 public:
  defaultDesk() = default;
  ~defaultDesk() { stop(); }
  defaultDesk(const defaultDesk&) = delete;
  defaultDesk& operator=(const defaultDesk&) = delete;

  // Runs `fn` on the thread, waiting for it; false when the thread is missing or stopped.
  // `attach` is the thread's first step (starting it the first time): true when attached, and
  // then `detach` is its last.
  bool run(const std::function<bool()>& attach, const std::function<void()>& detach,
           const std::function<void()>& fn);
  // Whether the thread was ever started and is not stopped.
  bool live();
  // Ends the thread (it detaches itself) and waits for it.
  void stop();

  // The thread's own state: touched by the functions it runs only.
  std::unique_ptr<Injector> inj;
  Area zone;

 private:
  void loop(const std::function<bool()>& attach, const std::function<void()>& detach);

  std::once_flag once_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool attached_ = false;  // the `ok` of the thread's report
  bool reported_ = false;
  bool stopped_ = false;
  const std::function<void()>* work_ = nullptr;  // the function to run now, if any
  uint64_t ran_ = 0;                             // functions run so far
  std::thread thread_;
};

class windowsSecureBackend final : public secureBackend {
 public:
  windowsSecureBackend(SecureConfig cfg, platform::System system, platform::DesktopHandle desktop,
                       secureBackendWaits waits);
  ~windowsSecureBackend() override;

  void apply(const protocol::InputMessage& input) override;
  bool applyDefault(const protocol::InputMessage& input, const Area& area) override;
  secureCapture capture(const SecureRequest& req) override;
  void close() override;
  secureObservation observe() override;
  void release() override;

  // Construction's last step: the banner thread started and its banner shown, or the error.
  base::Error start();
  // The banner thread: started and waited for as construction does it; the handle in either
  // case.
  std::shared_ptr<uiHandle> startUI();
  // Construction's wait for the banner's first decision (none within the wait: nullopt).
  std::optional<Decision> waitDecision();
  // The worker's own banner is visible on the calling thread's desktop, stop button included.
  bool bannerVisible();
  bool inputDesktopActive();
  bool defaultInputActive();
  // Runs `fn` on the Default-desktop thread, waiting for it; false when that thread is missing.
  bool onDefault(const std::function<void()>& fn);
  void releaseDefault();

 private:
  // The input desktop's name, "" when it cannot be opened.
  std::string inputDesktopName();
  bool consoleIsOurs();

  const SecureConfig cfg_;
  const platform::System system_;
  const secureBackendWaits waits_;
  platform::DesktopHandle desktop_;
  std::shared_ptr<uiHandle> ui_;
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(1);
  std::unique_ptr<Capturer> cap_;
  std::unique_ptr<Injector> inj_;
  bool terminated_ = false;
  defaultDesk def_;
};

// Opens desktop `name` of the process's station, checks that it opened under exactly that name,
// and attaches the calling thread to it; the handle is the caller's to close.
base::Result<platform::DesktopHandle> attachNamedDesktop(platform::Desktops& desktops,
                                                         std::string_view name);
// Waits at most `wait` for the banner thread's end: whether it ended.
bool waitBannerDone(const uiHandle& ui, base::Duration wait);
// An object's name; "" when it cannot be read.
std::string secureObjectName(platform::Desktops& desktops, platform::DesktopHandle handle);

// The backend for a checked configuration, on the calling (serving) thread, or the error that
// makes the worker answer "worker_unavailable".
base::Result<std::unique_ptr<secureBackend>> newWindowsSecureBackend(const SecureConfig& cfg,
                                                                     const platform::System& system,
                                                                     secureBackendWaits waits = {});

// The whole worker on `conn`, on the calling thread, which every backend call then runs on.
base::Error RunSecureWorker(SecureConn& conn, const platform::System& system);

}  // namespace vls::session
