// Steps of a session's capture loop run by the caller, one at a time, for the benchmark. The
// session's own loop must not be running.
#pragma once

#include <memory>

#include "agent/internal/session/session.hpp"

namespace vls::session {

class captureStepper {
 public:
  captureStepper(Session& s, int loopFps);
  ~captureStepper();
  captureStepper(const captureStepper&) = delete;
  captureStepper& operator=(const captureStepper&) = delete;

  // One step; false when the session's stop has closed.
  bool step();

 private:
  Session& s_;
  base::Timer ticker_;
  std::unique_ptr<Session::loopState> st_;
};

}  // namespace vls::session
