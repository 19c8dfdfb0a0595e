// Tasks: long-lived work on threads of its own, always joined.
//
// A TaskGroup owns the threads it starts. It is declared after the objects its tasks use, so
// that its destructor (which cancels the group's context and joins every task) runs before
// theirs: no task can outlive what it uses.
//
//   TaskGroup tasks(ctx);
//   tasks.Go("health", [this](const Context& ctx) { healthLoop(ctx); });
//   tasks.Go("commandes", [this](const Context& ctx) { cmds.run(ctx); });
//   ...
//   tasks.Wait();  // or let the destructor cancel and join
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"

namespace vls::base {

class TaskGroup {
 public:
  // The group's context is a child of `parent` (of the background context by default): it ends
  // when `parent` ends, on Cancel, and on destruction.
  TaskGroup() : TaskGroup(Background()) {}
  explicit TaskGroup(const Context& parent);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Cancels the group's context, then waits for every task.
  ~TaskGroup();

  // Starts `task` on a new thread; it receives the group's context, ends when that context ends
  // and must not throw (an escaping exception ends the process, as on any thread). `name` says
  // what the task is, for Running(). May be called from any thread, tasks of the group included,
  // until the destructor starts. Tasks that have returned are joined and forgotten here. When
  // the system cannot make a thread, std::system_error is thrown and the group is unchanged.
  void Go(std::string name, std::function<void(const Context&)> task);

  const Context& context() const { return ctx_; }
  // Asks every task to end by cancelling the group's context; does not wait.
  void Cancel() { cancel_(); }
  // Blocks until every task started so far, and any started by them meanwhile, has returned.
  // Never called from one of the group's own tasks (it would wait for itself).
  void Wait();

  // The names of the tasks that have not returned yet, in start order: what a stop that takes
  // too long is waiting for.
  std::vector<std::string> Running() const;

 private:
  struct Task {
    std::string name;
    bool finished = false;
    std::thread thread;
  };

  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  std::condition_variable all_finished_;
  std::list<Task> tasks_;
  size_t running_ = 0;
};

}  // namespace vls::base
