// The shutdown facility for tests: records every call, fails on demand, never shuts anything
// down.
//
// Thread safety: any thread; set the failures before handing the object out.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/shutdown.hpp"

namespace vls::platform {

class FakeShutdown final : public Shutdown {
 public:
  struct Request {
    std::string message;
    uint32_t delay_seconds = 0;
    bool force_apps_closed = false;
    bool reboot_after = false;
    uint32_t reason = 0;
  };

  base::Error privilege_error;  // returned by EnableShutdownPrivilege (e.g. ErrNotAllAssigned)
  base::Error shutdown_error;   // returned by InitiateSystemShutdownEx, which then records nothing

  base::Error EnableShutdownPrivilege() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++privilege_calls_;
    return privilege_error;
  }

  base::Error InitiateSystemShutdownEx(std::string_view message, uint32_t delay_seconds,
                                       bool force_apps_closed, bool reboot_after,
                                       uint32_t reason) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++shutdown_calls_;
    if (shutdown_error) return shutdown_error;
    requests_.push_back(
        Request{std::string(message), delay_seconds, force_apps_closed, reboot_after, reason});
    return {};
  }

  // The accepted requests, oldest first.
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int PrivilegeCalls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return privilege_calls_;
  }
  // Every call of InitiateSystemShutdownEx, failed ones included.
  int ShutdownCalls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shutdown_calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  int privilege_calls_ = 0;
  int shutdown_calls_ = 0;
};

}  // namespace vls::platform
