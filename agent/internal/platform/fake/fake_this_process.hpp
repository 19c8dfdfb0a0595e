// The running process for tests: the executable path, process id and elevation the test sets;
// the elevated starts asked for are recorded and answered with `start_elevated_error`.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/platform/this_process.hpp"

namespace vls::platform {

class FakeThisProcess final : public ThisProcess {
 public:
  explicit FakeThisProcess(base::Result<std::filesystem::path> path, uint32_t pid = 640)
      : path_(std::move(path)), pid_(pid) {}
  base::Result<std::filesystem::path> ExecutablePath() const override { return path_; }
  uint32_t ProcessId() const override { return pid_; }
  bool IsElevated() const override { return elevated; }
  void LowerPriority() const override {}
  bool AttachParentConsole() const override { return false; }
  std::unique_ptr<InterruptWatch> WatchInterrupt() const override { return nullptr; }
  base::Error StartElevated(const std::filesystem::path& program,
                            const std::string& parameters) const override {
    std::lock_guard lock(mu_);
    elevated_starts_.emplace_back(program, parameters);
    return start_elevated_error;
  }

  // The program and parameters of each StartElevated, oldest first.
  std::vector<std::pair<std::filesystem::path, std::string>> ElevatedStarts() const {
    std::lock_guard lock(mu_);
    return elevated_starts_;
  }

  bool elevated = true;
  base::Error start_elevated_error;

 private:
  base::Result<std::filesystem::path> path_;
  uint32_t pid_;
  mutable std::mutex mu_;
  mutable std::vector<std::pair<std::filesystem::path, std::string>> elevated_starts_;
};

}  // namespace vls::platform
