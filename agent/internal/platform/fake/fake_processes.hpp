// Processes for tests: nothing runs. Each start is recorded, and the process it returns ends
// when the test says so or, unless the test makes it hang, when it is terminated. Jobs record
// what joins them and end their members when closed with kill on close.
//
// Thread safety: as processes.hpp. Set the fields of FakeProcesses before handing it out.
#pragma once

#include <cstdint>
#include <functional>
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
  explicit FakeProcessState(uint32_t id, bool suspended = false) : id_(id), suspended_(suspended) {}
  uint32_t Id() const { return id_; }
  // Started suspended and not resumed yet.
  bool Suspended() const {
    std::lock_guard lock(mu_);
    return suspended_;
  }
  base::Error Resume() {
    std::lock_guard lock(mu_);
    if (resume_error_) return resume_error_;
    suspended_ = false;
    return {};
  }
  void FailResume(base::Error err) {
    std::lock_guard lock(mu_);
    resume_error_ = std::move(err);
  }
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
  bool suspended_;
  base::Error resume_error_;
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
  base::Error Resume() override { return state_->Resume(); }
  const std::shared_ptr<FakeProcessState>& state() const { return state_; }

 private:
  std::shared_ptr<FakeProcessState> state_;
};

// A job of fake processes. Destroyed while set to kill on close, it ends its members with
// code 1, as the end of the last handle does.
class FakeJob final : public Job {
 public:
  struct Record {
    std::vector<uint32_t> added;  // the ids given to Add
    bool kill_on_close = false;
    bool closed = false;
    base::Error add_error;    // returned by Add
    base::Error limit_error;  // returned by SetKillOnClose
  };
  explicit FakeJob(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~FakeJob() override {
    std::lock_guard lock(mu_);
    record_->closed = true;
    if (!record_->kill_on_close) return;
    for (const auto& member : members_) member->Exit(1);
  }
  base::Error Terminate(uint32_t exit_code) override {
    std::lock_guard lock(mu_);
    for (const auto& member : members_) (void)member->Terminate(exit_code);
    return {};
  }
  base::Error Add(Process& process) override {
    std::lock_guard lock(mu_);
    if (record_->add_error) return record_->add_error;
    auto* fake = dynamic_cast<FakeProcess*>(&process);
    if (!fake) return ErrInvalidParameter;
    record_->added.push_back(fake->Id());
    members_.push_back(fake->state());
    return {};
  }
  base::Error SetKillOnClose() override {
    std::lock_guard lock(mu_);
    if (record_->limit_error) return record_->limit_error;
    record_->kill_on_close = true;
    return {};
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Record> record_;
  std::vector<std::shared_ptr<FakeProcessState>> members_;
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

  uint32_t next_pid = 4000;      // the id of the next process started
  base::Error start_error;       // returned by Start, which then records nothing
  base::Error create_job_error;  // returned by CreateJob; without it, jobs are FakeJobs
  // Given to each new job's record (its failures), then kept: Jobs() reads them back.
  FakeJob::Record job_template;
  // Called after each recorded start, outside the lock (a test's stand-in for the program).
  std::function<void(const Started&)> on_start;

  std::vector<std::shared_ptr<FakeJob::Record>> Jobs() const {
    std::lock_guard lock(mu_);
    return jobs_;
  }

  std::vector<Started> Starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

  base::Result<std::unique_ptr<Job>> CreateJob() override {
    if (create_job_error) return base::Fail(create_job_error);
    std::lock_guard lock(mu_);
    auto record = std::make_shared<FakeJob::Record>(job_template);
    jobs_.push_back(record);
    return std::unique_ptr<Job>(std::make_unique<FakeJob>(std::move(record)));
  }

  base::Result<std::unique_ptr<Process>> Start(const StartRequest& request) override {
    if (start_error) return base::Fail(start_error);
    std::unique_lock lock(mu_);
    Started started{request.application, request.command_line, request.environment,
                    request.creation_flags, request.desktop};
    if (request.token) {
      base::Result<std::string> user = request.token->User();
      started.token_user = user ? *user : std::string();
    }
    started.process = std::make_shared<FakeProcessState>(
        next_pid++, (request.creation_flags & CreationFlags::kSuspended) != 0);
    starts_.push_back(started);
    lock.unlock();
    if (on_start) on_start(started);
    return std::unique_ptr<Process>(std::make_unique<FakeProcess>(started.process));
  }

 private:
  mutable std::mutex mu_;
  std::vector<Started> starts_;
  std::vector<std::shared_ptr<FakeJob::Record>> jobs_;
};

}  // namespace vls::platform
