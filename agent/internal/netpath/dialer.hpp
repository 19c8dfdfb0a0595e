// The agent's outbound connections: direct, through an HTTP proxy, or through the fallback
// WebSocket tunnel of the gateway.
//
// One Dialer serves the whole process (the program makes one and hands it to every HTTP and
// WebSocket client through Transport); its state is the tunnel period and the proxy cache:
//
// - DialContext(ctx, "tcp", "host:port") reaches the destination directly, or through the proxy
//   that ProxyFor names (a CONNECT exchange). For a host "agent.X" (defaultTunnelFor) a failed
//   direct dial (limited to 6 s) falls back to the tunnel "wss://remote.X/relay/v1/agent-tunnel",
//   which then starts a 15-minute period during which such dials try the tunnel first. Any
//   successful direct or proxied connection ends the period. The caller's TLS runs inside the
//   returned stream, so neither proxy nor relay sees the content.
// - ProxyFor(host:port): the environment's proxy (HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy,
//   read once, at the first call), else the system's proxy settings, cached 5 minutes per
//   destination: the current user's settings (auto-configuration first, waited for at most
//   10 s, then the static list), then the machine's default configuration, else direct.
//
// Thread safety: every method may be called from any number of threads at once (never from the
// network I/O thread). Two locks, never held together nor across a dial or a settings call:
// one for the tunnel period, one for the proxy cache. Errors are not retried here; the callers
// own their retry schedules. No proxy credential ever appears in an error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/netpath/proxy_rules.hpp"
#include "agent/internal/netpath/stream.hpp"
#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/proxy_settings.hpp"
#include "base/clock.hpp"

namespace vls::netpath {

inline constexpr base::Duration kDirectLimitWithTunnel = std::chrono::seconds(6);
inline constexpr base::Duration kTunnelPeriod = std::chrono::minutes(15);
inline constexpr base::Duration kProxyCacheLifetime = std::chrono::minutes(5);
inline constexpr base::Duration kScriptWait = std::chrono::seconds(10);

// The tunnel URL of a host: "wss://remote.<rest>/relay/v1/agent-tunnel" when the host begins
// with exactly "agent." (lower case), nullopt for any other host (IP addresses included).
std::optional<std::string> defaultTunnelFor(std::string_view host);

class Dialer {
 public:
  struct Options {
    // Where HTTPS_PROXY and NO_PROXY are read (once); null: no environment proxy.
    std::shared_ptr<platform::Environment> environment;
    // The system's proxy settings; null: none (direct).
    std::shared_ptr<platform::ProxySettings> proxy_settings;
    // Host-name overrides applied before the system's resolver; null: none.
    std::shared_ptr<platform::HostNames> host_names;
    // Times the tunnel period, the proxy cache, the 6 s limit and the 10 s script wait. Must
    // outlive the Dialer.
    const base::Clock* clock = &base::SystemClock();
    // The trust of the tunnel's TLS: the system's roots when empty (tests pin their own CA).
    config::CertPool tunnel_roots;
    // The tunnel address rule; defaultTunnelFor when empty.
    std::function<std::optional<std::string>(std::string_view host)> tunnel_for;
    // The tunnel dial; Dialer::DialTunnel when empty (tests put a stand-in here).
    std::function<base::Result<Conn>(const base::Context&, const std::string& url)> dial_tunnel;
  };

  explicit Dialer(Options options);
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // A connection to `address` (host:port) over `network` ("tcp"), or the tunnel to its relay.
  base::Result<Conn> DialContext(const base::Context& ctx, std::string_view network,
                                 std::string_view address);
  // The proxy for an https connection to host:port, nullopt for direct, or the error of an
  // address without a port.
  base::Result<ProxyChoice> ProxyFor(std::string_view host_port);
  // Whether the tunnel period runs.
  bool UsingTunnel() const;

  // The WebSocket tunnel (sub-protocol "vls.tunnel.v1") to `url`, as a byte stream; its own
  // connection goes through ProxyFor of the tunnel's host and port. See tunnel.cpp.
  base::Result<Conn> DialTunnel(const base::Context& ctx, const std::string& url);

  const platform::HostNames* host_names() const { return options_.host_names.get(); }
  const base::Clock& clock() const { return *options_.clock; }

 private:
  base::Result<Conn> dialDirect(const base::Context& ctx, std::string_view network,
                                std::string_view address);
  base::Result<ProxyChoice> systemProxy(std::string_view host_port);
  ProxyChoice lookupProxy(std::string_view host_port, std::string_view host);
  // The auto-configuration's answer; nullopt when it gave none (in 10 s).
  std::optional<ProxyChoice> scriptProxy(const std::string& url, bool auto_detect,
                                         const std::string& script_url);
  base::Result<Conn> dialTunnel(const base::Context& ctx, const std::string& url);

  const Options options_;

  std::once_flag env_once_;
  EnvironmentProxy env_proxy_;

  mutable std::mutex tunnel_mu_;
  base::Duration tunnel_until_{0};  // monotonic reading of the clock; 0: no period
  bool tunnel_running_ = false;

  struct cachedProxy {
    ProxyChoice u;
    base::Duration at{0};  // monotonic reading when stored
  };
  std::mutex cache_mu_;
  std::map<std::string, cachedProxy, std::less<>> cache_;
};

}  // namespace vls::netpath
