// The Default-desktop thread and the input the worker injects there.
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/session/capture/screens.hpp"
#include "agent/internal/session/secure/secure_backend.hpp"

namespace vls::session {

// Runs fn on the desktop thread and returns once it has finished, or returns false without running
// it. The first call starts the thread, and its attach and detach are the ones kept; those of
// later calls are ignored. It must not be called from inside fn, which would wait for itself.
bool defaultDesk::run(const std::function<bool()>& attach, const std::function<void()>& detach,
                      const std::function<void()>& fn) {
  std::call_once(once_, [&] {
    std::unique_lock lock(mu_);
    started_ = true;
    thread_ = std::thread([this, attach, detach] { loop(attach, detach); });
    cv_.wait(lock, [this] { return reported_; });
  });
  std::unique_lock lock(mu_);
  if (!attached_ || stopped_) return false;
  cv_.wait(lock, [this] { return work_ == nullptr || stopped_; });
  if (stopped_) return false;
  // A pointer is enough: the caller stays blocked below until fn has run.
  work_ = &fn;
  // With the lock held and no work pending, the next completion is this one: if ran_ is 4, the
  // ticket is 5. The wait tests >= because another caller's work may bring ran_ to 6 before this
  // thread wakes.
  const uint64_t ticket = ran_ + 1;
  cv_.notify_all();
  cv_.wait(lock, [&] { return ran_ >= ticket; });
  return true;
}

void defaultDesk::loop(const std::function<bool()>& attach, const std::function<void()>& detach) {
  const bool ok = attach();
  {
    std::lock_guard lock(mu_);
    attached_ = ok;
    reported_ = true;
  }
  cv_.notify_all();
  // A thread that could not attach ends for good: the worker never tries again.
  if (!ok) return;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return work_ != nullptr || stopped_; });
    // Pending work goes before the stop flag, otherwise a caller already waiting on its ticket
    // would never wake.
    if (work_) {
      const std::function<void()>* fn = work_;
      // Unlocked while fn runs, so that live() and stop() can take the mutex meanwhile.
      lock.unlock();
      (*fn)();
      lock.lock();
      work_ = nullptr;
      ++ran_;
      cv_.notify_all();
      continue;
    }
    break;
  }
  lock.unlock();
  detach();
}

bool defaultDesk::live() {
  std::lock_guard lock(mu_);
  return started_ && attached_ && !stopped_;
}

void defaultDesk::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool windowsSecureBackend::onDefault(const std::function<void()>& fn) {
  // Shared by both lambdas, which the thread keeps after this call returns: attach stores the
  // handle that detach closes.
  auto desk = std::make_shared<platform::DesktopHandle>(0);
  std::shared_ptr<platform::Desktops> desktops = system_.desktops;
  return def_.run(
      [desktops, desk] {
        base::Result<platform::DesktopHandle> attached =
            attachNamedDesktop(*desktops, platform::kDefaultDesktop);
        if (!attached) return false;
        *desk = *attached;
        return true;
      },
      [desktops, desk] { (void)desktops->CloseDesktop(*desk); }, fn);
}

bool windowsSecureBackend::applyDefault(const protocol::InputMessage& input, const Area& area) {
  if (!cfg_.control) return false;
  bool applied = false;
  onDefault([&] {
    if (!defaultInputActive()) return;
    if (!def_.inj) {
      std::shared_ptr<platform::Monitors> monitors = system_.monitors;
      def_.inj = std::make_unique<Injector>(
          *system_.synthetic_input, [this, monitors](int64_t x, int64_t y) {
            return ToVirtualDesk(def_.zone, VirtualArea(*monitors), static_cast<int32_t>(x),
                                 static_cast<int32_t>(y));
          });
    }
    // Set before Apply because the injector, made once, reads the zone through its callback
    // instead of keeping a copy.
    def_.zone = area;
    def_.inj->Apply(input);
    applied = true;
  });
  return applied;
}

void windowsSecureBackend::releaseDefault() {
  // Without this check, a release with nothing pressed would start the thread.
  if (!def_.live()) return;
  onDefault([this] {
    if (!def_.inj) return;
    if (defaultInputActive()) {
      def_.inj->ReleaseAll();
    } else {
      // The presses went to a desktop that no longer takes input: nothing can reach them.
      def_.inj->Forget();
    }
  });
}

}  // namespace vls::session
