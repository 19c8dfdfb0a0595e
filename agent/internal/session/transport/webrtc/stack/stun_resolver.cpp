#include "agent/internal/session/transport/webrtc/stack/stun_resolver.hpp"

// GLib's header for the system's socket and name calls: netdb.h on POSIX, Winsock's headers on
// Windows, where getaddrinfo needs Winsock started first (g_networking_init, once per process).
#include <gio/gnetworking.h>

#include <thread>

namespace vls::session::webrtc {

std::shared_ptr<StunResolver> StunResolver::Start(StunServer server) {
  std::shared_ptr<StunResolver> r(new StunResolver(std::move(server)));
  std::thread([r] {
    g_networking_init();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::optional<std::string> address;
    if (getaddrinfo(r->server_.host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
      char text[NI_MAXHOST];
      if (getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
        address = text;
      }
      freeaddrinfo(found);
    }
    std::lock_guard lock(r->mu_);
    r->address_ = std::move(address);
    r->done_ = true;
    r->cv_.notify_all();
  }).detach();
  return r;
}

std::optional<std::string> StunResolver::Address(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [this] { return done_; });
  return address_;
}

}  // namespace vls::session::webrtc
