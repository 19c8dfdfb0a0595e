// The task that ends a session when its Windows session no longer holds: every 500 ms, until
// the session's context ends, it asks `holds`; the first false ends the context through `end`.
#pragma once

#include <functional>
#include <thread>

#include "base/clock.hpp"
#include "base/context.hpp"

namespace vls::core {

class bindingWatch {
 public:
  bindingWatch(base::Context ctx, base::CancelFunc end, const base::Clock& clock,
               std::function<bool()> holds);
  // Ends the context (the task stops at its next wait) and joins the task.
  ~bindingWatch();
  bindingWatch(const bindingWatch&) = delete;
  bindingWatch& operator=(const bindingWatch&) = delete;

 private:
  base::CancelFunc end_;
  std::thread task_;
};

}  // namespace vls::core
