// Processes for tests: nothing runs. Each start is recorded, and the process it returns ends
// when the test says so or, unless the test makes it hang, when it is terminated.
//
// Thread safety: as processes.hpp. Set the fields of FakeProcesses before handing it out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/tokens.hpp"
#include "base/sync.hpp"

namespace vls::platform {

// The shared state of one fake process: the test keeps it, the Process handle reads it.
class FakeProcessState {
 public:
  explicit FakeProcessState(uint32_t id) : id_(id) {}
  uint32_t Id() const { return id_; }
  // Ends the process with `code` (once; later calls change nothing).
  void Exit(uint32_t code) {
    {
      std::lock_guard lock(mu_);
      if (code_) return;
      code_ = code;
    }
    ended_.Close();
  }
  // Terminate then leaves the process running, as a process that cannot be stopped.
  void IgnoreTerminate() {
    std::lock_guard lock(mu_);
    ignore_terminate_ = true;
  }
  std::optional<uint32_t> Code() const {
    std::lock_guard lock(mu_);
    return code_;
  }
  // The exit codes given to Terminate, in order.
  std::vector<uint32_t> Terminations() const {
    std::lock_guard lock(mu_);
    return terminations_;
  }
  base::Error Terminate(uint32_t code) {
    bool ignore = false;
    {
      std::lock_guard lock(mu_);
      terminations_.push_back(code);
      ignore = ignore_terminate_;
    }
    if (!ignore) Exit(code);
    return {};
  }
  const base::Event& Ended() const { return ended_; }

 private:
  const uint32_t id_;
  mutable std::mutex mu_;
  std::optional<uint32_t> code_;
  bool ignore_terminate_ = false;
  std::vector<uint32_t> terminations_;
  base::Event ended_;
};

class FakeProcess final : public Process {
 public:
  explicit FakeProcess(std::shared_ptr<FakeProcessState> state) : state_(std::move(state)) {}
  uint32_t Id() const override { return state_->Id(); }
  base::Result<uint32_t> Wait(const base::Context& ctx) override {
    if (base::Error err = state_->Ended().Wait(ctx)) return base::Fail(err);
    return *state_->Code();
  }
  std::optional<uint32_t> ExitCode() override { return state_->Code(); }
  base::Error Terminate(uint32_t exit_code) override { return state_->Terminate(exit_code); }
  base::Error WaitOutput(const base::Context&) override { return {}; }

 private:
  std::shared_ptr<FakeProcessState> state_;
};

class FakeProcesses final : public Processes {
 public:
  // What one Start was asked, the token's user in place of the token.
  struct Started {
    std::filesystem::path application;
    std::string command_line;
    std::optional<std::vector<std::string>> environment;
    uint32_t creation_flags = 0;
    std::string desktop;
    std::string token_user;  // "" without a token
    std::shared_ptr<FakeProcessState> process;
  };

  uint32_t next_pid = 4000;  // the id of the next process started
  base::Error start_error;   // returned by Start, which then records nothing

  std::vector<Started> Starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

  base::Result<std::unique_ptr<Job>> CreateJob() override { return base::Fail(ErrNotSupported); }

  base::Result<std::unique_ptr<Process>> Start(const StartRequest& request) override {
    if (start_error) return base::Fail(start_error);
    std::lock_guard lock(mu_);
    Started started{request.application, request.command_line, request.environment,
                    request.creation_flags, request.desktop};
    if (request.token) {
      base::Result<std::string> user = request.token->User();
      started.token_user = user ? *user : std::string();
    }
    started.process = std::make_shared<FakeProcessState>(next_pid++);
    starts_.push_back(started);
    return std::unique_ptr<Process>(std::make_unique<FakeProcess>(started.process));
  }

 private:
  mutable std::mutex mu_;
  std::vector<Started> starts_;
};

}  // namespace vls::platform
