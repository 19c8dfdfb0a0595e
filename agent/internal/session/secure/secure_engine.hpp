// The secure worker's engine: it turns each request into calls on the backend that reaches the
// secure desktop, and keeps the desktop epochs that hold input away from a desktop whose picture
// the technician has not received yet.
//
// An epoch names one uninterrupted view of one desktop. It moves on whenever the secure desktop
// becomes or stops being the input desktop, and whenever the backend's count of desktop
// switches moves; each move releases held input and forgets that a frame was answered, so that
// the first capture of a new epoch is a complete picture, and input is taken only for the
// current epoch once a frame of it has been answered.
//
// Thread rules: the engine and every backend call run on the worker's one thread, one request
// at a time; neither needs a lock.
#pragma once

#include <cstdint>
#include <string>

#include "agent/internal/session/capture/screens.hpp"
#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/errors.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

// What the backend sees of its desktop.
struct secureObservation {
  bool active = false;      // the secure desktop is the input desktop of the worker's session
  bool banner = false;      // the session banner is visible on it
  bool terminated = false;  // the session has ended on the worker's side
  uint64_t generation = 0;  // desktop switches counted so far, from 1
};

// A capture: a tiles frame (empty: nothing captured) and the cursor shown, or an error.
struct secureCapture {
  base::json::Bytes frame;
  std::string cursor;
  base::Error error;
};

// What the engine drives. Every call comes from the worker's one thread; the events given have
// passed secureInput.
class secureBackend {
 public:
  virtual ~secureBackend() = default;
  // Injects one event on the secure desktop.
  virtual void apply(const protocol::InputMessage& input) = 0;
  // Injects one event on the Default desktop, mapping the pointer over `area`; false when it
  // could not.
  virtual bool applyDefault(const protocol::InputMessage& input, const Area& area) = 0;
  // Captures the secure desktop as the request says (a complete picture with `keyframe`).
  virtual secureCapture capture(const SecureRequest& req) = 0;
  // Frees everything; called once, when the worker ends, and nothing after it.
  virtual void close() = 0;
  virtual secureObservation observe() = 0;
  // Releases every key and mouse button held.
  virtual void release() = 0;
};

class secureEngine {
 public:
  // `backend` outlives the engine.
  secureEngine(secureBackend& backend, bool control) : backend_(backend), control_(control) {}

  // The current observation as a response; an epoch move releases held input.
  SecureResponse observe();
  // One request's response, after an observation of its own.
  SecureResponse handle(const SecureRequest& req);

 private:
  SecureResponse handleInput(const SecureRequest& req, const SecureResponse& before);
  SecureResponse handleDefaultInput(const SecureRequest& req, SecureResponse before);
  SecureResponse handleCapture(const SecureRequest& req, const SecureResponse& before);

  secureBackend& backend_;
  const bool control_;
  bool lastActive_ = false;
  uint64_t epoch_ = 0;
  uint64_t lastGeneration_ = 0;
  bool framed_ = false;      // a frame was answered in the current epoch
  bool terminated_ = false;  // latched
};

}  // namespace vls::session
