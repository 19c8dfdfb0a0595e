// A command runner that runs nothing: it waits for the end of its context. For the tests whose
// fake clock must not see the real runner's timers.
#pragma once

#include "agent/internal/core/neighbours/neighbours.hpp"

namespace vls::core::testing {

class IdleCommandRunner final : public CommandRunner {
 public:
  void run(const base::Context& ctx) override { ctx.Done().Wait(); }
};

}  // namespace vls::core::testing
