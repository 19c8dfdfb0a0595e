// The STUN server's address, looked up on a thread of its own so that neither the caller nor
// the event thread waits on a name server; the first address the system gives (its host files
// first, then DNS).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/internal/session/transport/webrtc/stun_url.hpp"

namespace vls::session::webrtc {

class StunResolver {
 public:
  // Starts the lookup; the thread keeps only shared state and ends by itself.
  static std::shared_ptr<StunResolver> Start(StunServer server);
  // The numeric address, once found; none when the lookup failed or took longer than `wait`.
  std::optional<std::string> Address(std::chrono::milliseconds wait);
  std::uint16_t port() const { return server_.port; }

 private:
  explicit StunResolver(StunServer server) : server_(std::move(server)) {}
  StunServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<std::string> address_;
};

}  // namespace vls::session::webrtc
