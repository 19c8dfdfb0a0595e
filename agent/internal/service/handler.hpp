// The service control handler: starts the Runner, answers the controls the service manager
// delivers, stops the Runner and chooses the service's exit code.
//
// The service accepts Stop, Shutdown, power events and session changes (kAcceptedControls).
// A power event of type PBT_APMRESUMEAUTOMATIC wakes the runner; other power events are ignored.
// A session change calls SessionChanged when the runner implements SessionNotifier. Stop and
// Shutdown cancel the runner's context and wait at most kStopWait for Run to return; a Run that
// has not returned by then counts as no error, and the handler gives up on it (Abandoned): its
// thread keeps running and keeps using the runner, so the owner must then end the process
// without destroying the runner or anything it uses (see Abandoned).
//
// Exit code: 1 when Run returned an error (by itself, or within kStopWait after a stop), else 0;
// never service-specific.
#pragma once

#include <atomic>
#include <memory>

#include "agent/internal/platform/services.hpp"
#include "agent/internal/service/runner.hpp"
#include "base/clock.hpp"
#include "base/time.hpp"

namespace vls::service {

inline constexpr uint32_t kAcceptedControls =
    platform::ServiceAccept::kStop | platform::ServiceAccept::kShutdown |
    platform::ServiceAccept::kPowerEvent | platform::ServiceAccept::kSessionChange;  // 0xC5

inline constexpr base::Duration kStopWait = std::chrono::seconds(20);

class Handler final : public platform::ServiceHandler {
 public:
  // `runner` is shared with Run's thread, which keeps it alive for as long as it runs. The 20 s
  // wait runs on `clock`, which must outlive the handler.
  explicit Handler(std::shared_ptr<Runner> runner, const base::Clock& clock = base::SystemClock());

  // Called by the dispatcher on its thread, once.
  Exit Execute(const std::vector<std::string>& arguments,
               base::Queue<platform::ServiceChangeRequest>& requests,
               platform::ServiceStatusSink& status) override;

  // True once Execute has returned without Run having returned. Run's thread then still uses
  // the runner and whatever the runner uses (its logger, its files): the process must end with
  // std::_Exit after the dispatcher has reported the service stopped, never by returning from
  // main or calling exit(), which would destroy objects under that thread's feet.
  bool Abandoned() const { return abandoned_.load(); }

 private:
  std::shared_ptr<Runner> runner_;
  const base::Clock& clock_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace vls::service
