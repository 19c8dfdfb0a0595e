/*
 * Answers the worker's requests from the current state of the desktop. handle observes first, so
 * even a refusal carries the present epoch, then validates and dispatches. The epoch ties input to
 * what was seen: it grows when the desktop changes, and input needs the matching epoch and a frame
 * delivered in it. Input and capture observe again afterwards to notice a switch during the work.
 * Once the session has ended, later requests just get that state back.
 */
#include "agent/internal/session/secure/secure_engine.hpp"

#include "agent/internal/session/secure/secure_checks.hpp"

namespace vls::session {
namespace {

SecureResponse withError(SecureResponse resp, std::string_view code) {
  resp.error = std::string(code);
  return resp;
}

}  // namespace

SecureResponse secureEngine::observe() {
  const secureObservation seen = backend_.observe();
  if (epoch_ == 0) epoch_ = 1;
  // A change of desktop makes earlier frames worthless: the epoch moves, say from 3 to 4, input is
  // blocked until a new capture succeeds, and the backend's release runs.
  if (seen.active != lastActive_ || seen.generation != lastGeneration_) {
    ++epoch_;
    framed_ = false;
    backend_.release();
  }
  lastActive_ = seen.active;
  lastGeneration_ = seen.generation;
  // Set but not cleared here, so a later observation without the flag does not revive the session.
  if (seen.terminated) terminated_ = true;

  SecureResponse resp;
  resp.active = lastActive_;
  resp.epoch = epoch_;
  resp.terminated = terminated_;
  if (terminated_) resp.error = std::string(secure_error::kSessionEnded);
  // A secure desktop without the banner would let the technician act unseen: the session ends.
  if (resp.active && !seen.banner) {
    terminated_ = true;
    resp.terminated = true;
    resp.error = std::string(secure_error::kBannerUnavailable);
  }
  return resp;
}

SecureResponse secureEngine::handle(const SecureRequest& req) {
  SecureResponse before = observe();
  if (before.terminated) return before;
  if (ValidateSecureRequest(req)) return withError(before, secure_error::kInvalidRequest);
  if (req.op == "status") return before;
  if (req.op == "release" || req.op == "drelease") {
    backend_.release();
    return before;
  }
  if (req.op == "dinput") return handleDefaultInput(req, std::move(before));
  if (req.op == "input") return handleInput(req, before);
  // Only "capture" is left, as ValidateSecureRequest has refused unknown operations.
  return handleCapture(req, before);
}

SecureResponse secureEngine::handleDefaultInput(const SecureRequest& req, SecureResponse before) {
  if (!control_) return withError(before, secure_error::kControlDenied);
  // This operation is for the default desktop, so an active secure desktop refuses it.
  if (before.active) return withError(before, secure_error::kStaleDesktop);
  base::Result<protocol::InputMessage> input = secureInput(*req.input);
  if (!input) return withError(before, secure_error::kInvalidRequest);
  // validArea has bounded the four values, so the casts lose nothing.
  const Area area{static_cast<int32_t>(req.area[0]), static_cast<int32_t>(req.area[1]),
                  static_cast<int32_t>(req.area[2]), static_cast<int32_t>(req.area[3])};
  if (!backend_.applyDefault(*input, area)) return withError(before, secure_error::kStaleDesktop);
  return before;
}

SecureResponse secureEngine::handleInput(const SecureRequest& req, const SecureResponse& before) {
  if (!before.active) return withError(before, secure_error::kStaleDesktop);
  if (!control_) return withError(before, secure_error::kControlDenied);
  // An event aimed with epoch 3 is refused once the epoch is 4, and also in epoch 4 until a frame
  // has been delivered.
  if (req.epoch != before.epoch || !framed_) return withError(before, secure_error::kStaleDesktop);
  base::Result<protocol::InputMessage> input = secureInput(*req.input);
  if (!input) return withError(before, secure_error::kInvalidRequest);
  backend_.apply(*input);
  SecureResponse after = observe();
  // The desktop changed under the event: it may have landed elsewhere than aimed.
  if (after.epoch != before.epoch && !after.terminated) {
    after.error = std::string(secure_error::kStaleDesktop);
  }
  return after;
}

SecureResponse secureEngine::handleCapture(const SecureRequest& req, const SecureResponse& before) {
  if (!before.active) return before;
  SecureRequest asked = req;
  // Without a delivered frame in this epoch there is no picture to build on, so a full one is
  // requested.
  if (!framed_) asked.keyframe = true;
  asked.local_cursor = req.local_cursor && control_;
  secureCapture captured = backend_.capture(asked);

  SecureResponse after = observe();
  // A picture taken across a switch may show either desktop: none is sent.
  if (after.epoch != before.epoch || !after.active || after.terminated) return after;
  if (captured.error || captured.frame.empty()) {
    // Clearing the flag makes the next capture a keyframe and refuses input until one succeeds.
    framed_ = false;
    return withError(std::move(after), secure_error::kCaptureFailed);
  }
  // The size is tested before the frame is put in the response, which must fit the pipe's frame
  // limit.
  if (captured.frame.size() > kMaxSecureFrame) {
    framed_ = false;
    return withError(std::move(after), secure_error::kFrameTooLarge);
  }
  framed_ = true;
  after.frame = std::move(captured.frame);
  after.cursor = std::move(captured.cursor);
  return after;
}

}  // namespace vls::session
