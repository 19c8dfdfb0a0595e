// Desktops for tests: the station's name, the desktops that open (each under the name the test
// gives it, so a desktop may open under another spelling), the input desktop, failures of each
// step, and switch hooks the test fires. Attachments are per thread, as on Windows.
//
// Thread safety: every call locks; fill the fields under Lock() once other threads run.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/desktops.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

class FakeDesktops final : public Desktops {
 public:
  std::string ProcessStationName() override {
    std::lock_guard lock(mu_);
    return station;
  }
  base::Result<DesktopHandle> OpenDesktop(std::string_view name, uint32_t access) override {
    std::lock_guard lock(mu_);
    opened_names.emplace_back(name);
    accesses.push_back(access);
    auto it = opens_as.find(std::string(name));
    if (it == opens_as.end()) return base::Fail(ErrNotExist);
    if (open_error) return base::Fail(open_error);
    return Keep(it->second);
  }
  base::Result<DesktopHandle> OpenInputDesktop(uint32_t access) override {
    std::lock_guard lock(mu_);
    accesses.push_back(access);
    if (input_error) return base::Fail(input_error);
    return Keep(input);
  }
  std::string DesktopName(DesktopHandle desktop) override {
    std::lock_guard lock(mu_);
    auto it = open_.find(desktop);
    return it == open_.end() ? std::string() : it->second;
  }
  base::Error SetThreadDesktop(DesktopHandle desktop) override {
    std::lock_guard lock(mu_);
    if (attach_error) return attach_error;
    if (!open_.count(desktop)) return FromCode(6);
    attached_[std::this_thread::get_id()] = desktop;
    return {};
  }
  DesktopHandle ThreadDesktop() override {
    std::lock_guard lock(mu_);
    auto it = attached_.find(std::this_thread::get_id());
    return it == attached_.end() ? 0 : it->second;
  }
  base::Error CloseDesktop(DesktopHandle desktop) override {
    std::lock_guard lock(mu_);
    ++closes;
    if (open_.erase(desktop) == 0) return FromCode(6);
    return {};
  }
  base::Result<WinEventHook> WatchDesktopSwitches(std::function<void()> on_switch) override {
    if (before_hook) before_hook();
    std::lock_guard lock(mu_);
    if (hook_error) return base::Fail(hook_error);
    const WinEventHook hook = next_++;
    hooks_[hook] = std::move(on_switch);
    return hook;
  }
  bool UnhookWinEvent(WinEventHook hook) override {
    std::lock_guard lock(mu_);
    return hooks_.erase(hook) > 0;
  }

  // A desktop switch: the input desktop becomes `name` and every hook is called.
  void Switch(const std::string& name) {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(mu_);
      input = name;
      for (auto& [hook, fn] : hooks_) calls.push_back(fn);
    }
    for (auto& fn : calls) fn();
  }
  // The desktops still open (handles not closed).
  size_t OpenCount() {
    std::lock_guard lock(mu_);
    return open_.size();
  }
  size_t HookCount() {
    std::lock_guard lock(mu_);
    return hooks_.size();
  }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  std::string station = std::string(kInteractiveStation);
  // Desktop asked -> the name it opens under; a name not here does not exist.
  std::map<std::string, std::string> opens_as = {{"Winlogon", "Winlogon"}, {"Default", "Default"}};
  std::string input = "Winlogon";     // the input desktop's name
  base::Error open_error;             // OpenDesktop of an existing desktop fails with it
  base::Error input_error;            // OpenInputDesktop fails with it
  base::Error attach_error;           // SetThreadDesktop fails with it
  base::Error hook_error;             // WatchDesktopSwitches fails with it
  std::function<void()> before_hook;  // runs first in WatchDesktopSwitches, without the lock
  std::vector<std::string> opened_names;
  std::vector<uint32_t> accesses;
  int closes = 0;

 private:
  DesktopHandle Keep(const std::string& name) {
    const DesktopHandle handle = next_++;
    open_[handle] = name;
    return handle;
  }

  std::mutex mu_;
  uint64_t next_ = 1;
  std::map<DesktopHandle, std::string> open_;
  std::map<std::thread::id, DesktopHandle> attached_;
  std::map<WinEventHook, std::function<void()>> hooks_;
};

}  // namespace vls::platform
