#include "base/task.hpp"

#include <utility>

namespace vls::base {

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

TaskGroup::~TaskGroup() {
  cancel_();
  Wait();
}

void TaskGroup::Go(std::string name, std::function<void(const Context&)> task) {
  std::lock_guard lock(mu_);
  // Tasks that returned are joined here, so a long-lived group does not keep one entry per
  // task it ever ran. A finished task set its flag under mu_ and needs it no more.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    it->thread.join();
    it = tasks_.erase(it);
  }
  Task& entry = tasks_.emplace_back();
  entry.name = std::move(name);
  ++running_;
  // std::list never moves its elements, so the thread may keep a pointer to its entry; the
  // entry is only erased by Wait, after the thread has been joined.
  try {
    entry.thread = std::thread([this, &entry, task = std::move(task)] {
      task(ctx_);
      std::lock_guard lock(mu_);
      entry.finished = true;
      if (--running_ == 0) all_finished_.notify_all();
    });
  } catch (...) {
    // No thread could be made: leave the group as it was, so that Wait does not wait for it.
    tasks_.pop_back();
    --running_;
    throw;
  }
}

void TaskGroup::Wait() {
  std::list<Task> finished;
  {
    std::unique_lock lock(mu_);
    all_finished_.wait(lock, [this] { return running_ == 0; });
    // Every task has returned; the threads are only on their way out. Take them all, so that a
    // concurrent Wait does not join the same thread twice.
    finished.splice(finished.end(), tasks_);
  }
  for (Task& task : finished) task.thread.join();
}

std::vector<std::string> TaskGroup::Running() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const Task& task : tasks_) {
    if (!task.finished) names.push_back(task.name);
  }
  return names;
}

}  // namespace vls::base
