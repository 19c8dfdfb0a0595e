// A secure backend for tests, following a script: the test sets what each observation sees
// (and may change it from inside a call, as a desktop switch would), what each capture gives,
// and reads back every call the engine made.
//
// Thread safety: every member under one lock, so that a test may read the records while a
// worker thread drives the backend.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/session/secure/secure_engine.hpp"

namespace vls::session {

class scriptedSecureBackend final : public secureBackend {
 public:
  // What observe() reports until changed. Starts as a worker's first view: the secure desktop
  // shown with its banner, generation 1.
  void see(const secureObservation& seen) {
    std::lock_guard lock(mu_);
    seen_ = seen;
  }
  secureObservation seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // A desktop switch: the generation moves and the secure desktop is or is not the input one.
  void switchDesktop(bool active) {
    std::lock_guard lock(mu_);
    seen_.active = active;
    ++seen_.generation;
  }

  // The next captures' results, in order; once used up, `frame` with the cursor "default".
  void queueCapture(secureCapture result) {
    std::lock_guard lock(mu_);
    captures_.push_back(std::move(result));
  }
  // Runs inside each capture, before its result is handed back.
  void duringCapture(std::function<void(scriptedSecureBackend&)> hook) {
    std::lock_guard lock(mu_);
    duringCapture_ = std::move(hook);
  }
  void defaultResult(bool ok) {
    std::lock_guard lock(mu_);
    defaultOk_ = ok;
  }

  std::vector<protocol::InputMessage> applied() const {
    std::lock_guard lock(mu_);
    return applied_;
  }
  std::vector<std::pair<protocol::InputMessage, Area>> appliedDefault() const {
    std::lock_guard lock(mu_);
    return appliedDefault_;
  }
  std::vector<SecureRequest> captured() const {
    std::lock_guard lock(mu_);
    return captured_;
  }
  int releases() const {
    std::lock_guard lock(mu_);
    return releases_;
  }
  int closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }

  base::json::Bytes frame = {'t', 'i', 'l', 'e', 's'};

  void apply(const protocol::InputMessage& input) override {
    std::lock_guard lock(mu_);
    applied_.push_back(input);
  }
  bool applyDefault(const protocol::InputMessage& input, const Area& area) override {
    std::lock_guard lock(mu_);
    appliedDefault_.emplace_back(input, area);
    return defaultOk_;
  }
  secureCapture capture(const SecureRequest& req) override {
    std::function<void(scriptedSecureBackend&)> hook;
    {
      std::lock_guard lock(mu_);
      captured_.push_back(req);
      hook = duringCapture_;
    }
    if (hook) hook(*this);
    std::lock_guard lock(mu_);
    if (captures_.empty()) return secureCapture{frame, "default", {}};
    secureCapture next = std::move(captures_.front());
    captures_.pop_front();
    return next;
  }
  void close() override {
    std::lock_guard lock(mu_);
    ++closes_;
  }
  secureObservation observe() override {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void release() override {
    std::lock_guard lock(mu_);
    ++releases_;
  }

 private:
  mutable std::mutex mu_;
  secureObservation seen_{.active = true, .banner = true, .terminated = false, .generation = 1};
  std::deque<secureCapture> captures_;
  std::function<void(scriptedSecureBackend&)> duringCapture_;
  bool defaultOk_ = true;
  std::vector<protocol::InputMessage> applied_;
  std::vector<std::pair<protocol::InputMessage, Area>> appliedDefault_;
  std::vector<SecureRequest> captured_;
  int releases_ = 0;
  int closes_ = 0;
};

// Passes every call on to a scripted backend that outlives it; a test overrides the calls it
// changes (an event that switches the desktop, a capture that never ends).
class forwardingSecureBackend : public secureBackend {
 public:
  explicit forwardingSecureBackend(scriptedSecureBackend& inner) : inner_(inner) {}
  void apply(const protocol::InputMessage& input) override { inner_.apply(input); }
  bool applyDefault(const protocol::InputMessage& input, const Area& area) override {
    return inner_.applyDefault(input, area);
  }
  secureCapture capture(const SecureRequest& req) override { return inner_.capture(req); }
  void close() override { inner_.close(); }
  secureObservation observe() override { return inner_.observe(); }
  void release() override { inner_.release(); }

 protected:
  scriptedSecureBackend& inner_;
};

}  // namespace vls::session
