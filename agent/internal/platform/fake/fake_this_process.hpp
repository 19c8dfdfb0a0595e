// The running process for tests: the executable path and process id the test sets.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/this_process.hpp"

namespace vls::platform {

class FakeThisProcess final : public ThisProcess {
 public:
  explicit FakeThisProcess(base::Result<std::filesystem::path> path, uint32_t pid = 640)
      : path_(std::move(path)), pid_(pid) {}
  base::Result<std::filesystem::path> ExecutablePath() const override { return path_; }
  uint32_t ProcessId() const override { return pid_; }
  bool IsElevated() const override { return true; }
  void LowerPriority() const override {}
  bool AttachParentConsole() const override { return false; }
  std::unique_ptr<InterruptWatch> WatchInterrupt() const override { return nullptr; }

 private:
  base::Result<std::filesystem::path> path_;
  uint32_t pid_;
};

}  // namespace vls::platform
