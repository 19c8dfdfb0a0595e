// Named mutexes for tests: in memory, one process; records the SDDL of each name; fails on
// demand.
//
// Thread safety: any thread; set the failure before handing the object out.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "agent/internal/platform/named_mutexes.hpp"

namespace vls::platform {

class FakeNamedMutexes final : public NamedMutexes,
                               public std::enable_shared_from_this<FakeNamedMutexes> {
 public:
  base::Error create_error;  // returned by every TryAcquire when set

  base::Result<std::unique_ptr<HeldMutex>> TryAcquire(std::string_view name,
                                                      std::string_view sddl) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (create_error) return base::Fail(create_error);
    sddl_[std::string(name)] = std::string(sddl);
    if (!held_.insert(std::string(name)).second) return std::unique_ptr<HeldMutex>();
    return std::unique_ptr<HeldMutex>(
        std::make_unique<HeldName>(shared_from_this(), std::string(name)));
  }

  bool Held(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.count(name) != 0;
  }
  std::string SddlOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sddl_.find(name);
    return it == sddl_.end() ? std::string() : it->second;
  }

 private:
  class HeldName final : public HeldMutex {
   public:
    HeldName(std::shared_ptr<FakeNamedMutexes> owner, std::string name)
        : owner_(std::move(owner)), name_(std::move(name)) {}
    ~HeldName() override {
      std::lock_guard<std::mutex> lock(owner_->mu_);
      owner_->held_.erase(name_);
    }

   private:
    std::shared_ptr<FakeNamedMutexes> owner_;
    std::string name_;
  };

  mutable std::mutex mu_;
  std::set<std::string> held_;
  std::map<std::string, std::string> sddl_;
};

}  // namespace vls::platform
