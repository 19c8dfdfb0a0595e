// SecureAttention for tests: records each Send with the user the calling thread impersonates
// through FakeTokens ("" for none).
//
// Thread safety: any thread; set the fields before handing the object out.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/platform/fake/fake_tokens.hpp"
#include "agent/internal/platform/secure_attention.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

class FakeSecureAttention final : public SecureAttention {
 public:
  struct Sent {
    std::string caller;  // FakeTokens::ThreadUser() at the call
    bool as_user = false;
  };
  bool available = true;
  base::Error send_error;  // returned by Send, which then records nothing

  std::vector<Sent> Sends() const {
    std::lock_guard lock(mu_);
    return sends_;
  }

  bool Available() const override { return available; }
  base::Error Send(bool as_user) override {
    if (!available) return ErrNotSupported;
    if (send_error) return send_error;
    std::lock_guard lock(mu_);
    sends_.push_back({FakeTokens::ThreadUser(), as_user});
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sends_;
};

}  // namespace vls::platform
