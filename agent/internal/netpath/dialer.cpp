/*
 * Chooses the path of an outbound connection and remembers two things between calls: whether the
 * tunnel is preferred for now, and recent proxy answers. DialContext decides between tunnel and
 * direct dial; dialDirect asks ProxyFor and then either runs connectVia or dials the host itself.
 * ProxyFor goes from the environment to systemProxy, which serves from its cache or calls
 * lookupProxy, and that may start a script task through scriptProxy. Each lock covers just the
 * reads and writes of its own state, so slow calls run unlocked.
 */
#include "agent/internal/netpath/dialer.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <thread>

#include "agent/internal/netpath/connect_via.hpp"
#include "agent/internal/netpath/tcp.hpp"

namespace vls::netpath {
namespace {

constexpr std::string_view kAgentPrefix = "agent.";

bool IsIp(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace

std::optional<std::string> defaultTunnelFor(std::string_view host) {
  if (IsIp(host) || host.substr(0, kAgentPrefix.size()) != kAgentPrefix) return std::nullopt;
  return "wss://remote." + std::string(host.substr(kAgentPrefix.size())) + "/relay/v1/agent-tunnel";
}

Dialer::Dialer(Options options) : options_(std::move(options)) {}

// Takes tunnel_mu_, which is not recursive, so it must not be called with that lock held. At the
// exact end of the period the answer is already false.
bool Dialer::UsingTunnel() const {
  std::lock_guard lock(tunnel_mu_);
  return tunnel_running_ && options_.clock->Monotonic() < tunnel_until_;
}

base::Result<Conn> Dialer::DialContext(const base::Context& ctx, std::string_view network,
                                       std::string_view address) {
  std::string host, port;
  if (base::Error err = SplitHostPort(address, &host, &port)) return base::Fail(err);
  std::optional<std::string> tunnel =
      options_.tunnel_for ? options_.tunnel_for(host) : defaultTunnelFor(host);

  if (tunnel && UsingTunnel()) {
    // While the period runs the tunnel goes first; its failure is not reported, the direct
    // path follows.
    if (auto conn = dialTunnel(ctx, *tunnel)) return conn;
  }

  base::Result<Conn> direct = [&] {
    if (!tunnel) return dialDirect(ctx, network, address);
    // This deadline also replaces the 30 s default of connectVia, which adds its own limit only to
    // a context without one.
    auto [limited, cancel] = base::WithTimeout(ctx, kDirectLimitWithTunnel, *options_.clock);
    auto conn = dialDirect(limited, network, address);
    cancel();
    return conn;
  }();
  // Success ends the period for the whole Dialer, even when the host has no tunnel of its own.
  if (direct) {
    std::lock_guard lock(tunnel_mu_);
    tunnel_running_ = false;
    tunnel_until_ = base::Duration(0);
    return direct;
  }
  // When the caller's own context has ended, a tunnel dial under it would be pointless; when just
  // the 6 s limit ran out, ctx is still live and the tunnel gets its turn.
  if (!tunnel || ctx.Err()) return direct;

  auto conn = dialTunnel(ctx, *tunnel);
  if (!conn) {
    // The direct error goes in as an error object and the tunnel's as text, so base::Is still
    // finds the direct cause.
    return base::Fail(
        base::Errorf("{} (repli par le port 443 : {})", direct.error(), conn.error().message()));
  }
  {
    // Reached only after a failed direct dial; a tunnel opened during the period returns earlier
    // and leaves its end where it was.
    std::lock_guard lock(tunnel_mu_);
    tunnel_running_ = true;
    tunnel_until_ = options_.clock->Monotonic() + kTunnelPeriod;
  }
  return conn;
}

base::Result<Conn> Dialer::dialTunnel(const base::Context& ctx, const std::string& url) {
  if (options_.dial_tunnel) return options_.dial_tunnel(ctx, url);
  return DialTunnel(ctx, url);
}

base::Result<Conn> Dialer::dialDirect(const base::Context& ctx, std::string_view network,
                                      std::string_view address) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return base::Fail(base::Errorf("dial {}: unknown network {}", network, network));
  }
  auto proxy = ProxyFor(address);
  if (!proxy) return base::Fail(proxy.error());
  if (*proxy) {
    return connectVia(ctx, **proxy, address, options_.host_names.get(), *options_.clock);
  }
  std::string host, port;
  if (base::Error err = SplitHostPort(address, &host, &port)) return base::Fail(err);
  return DialTcp(ctx, options_.host_names.get(), host, port);
}

base::Result<ProxyChoice> Dialer::ProxyFor(std::string_view host_port) {
  std::string host, port;
  if (base::Error err = SplitHostPort(host_port, &host, &port)) return base::Fail(err);
  std::call_once(env_once_, [this] {
    if (!options_.environment) return;
    // The first name wins; a variable set to an empty string counts as unset, and the second one
    // is read.
    auto first = [&](std::string_view a, std::string_view b) {
      std::string v = options_.environment->Get(a);
      return v.empty() ? options_.environment->Get(b) : v;
    };
    env_proxy_ =
        EnvironmentProxy(first("HTTPS_PROXY", "https_proxy"), first("NO_PROXY", "no_proxy"));
  });
  // An empty answer here, such as for a host matched by NO_PROXY, does not mean direct yet: the
  // system's settings are asked next.
  if (ProxyChoice env = env_proxy_.For(host, port)) return env;
  return systemProxy(host_port);
}

base::Result<ProxyChoice> Dialer::systemProxy(std::string_view host_port) {
  std::string host, port;
  if (base::Error err = SplitHostPort(host_port, &host, &port)) return base::Fail(err);
  {
    std::lock_guard lock(cache_mu_);
    auto it = cache_.find(host_port);
    if (it != cache_.end() && options_.clock->Monotonic() - it->second.at < kProxyCacheLifetime) {
      return it->second.u;
    }
  }
  // Looked up without the lock, so two callers may both ask for the same destination and the later
  // store wins. A direct answer is cached like a named proxy.
  ProxyChoice answer = lookupProxy(host_port, host);
  std::lock_guard lock(cache_mu_);
  cache_[std::string(host_port)] = cachedProxy{answer, options_.clock->Monotonic()};
  return answer;
}

ProxyChoice Dialer::lookupProxy(std::string_view host_port, std::string_view host) {
  platform::ProxySettings* settings = options_.proxy_settings.get();
  // Without the current-user call the answer is direct at once, and the machine's configuration is
  // not consulted.
  if (!settings || !settings->HasCurrentUserConfig()) return std::nullopt;
  if (auto user = settings->CurrentUserConfig()) {
    std::string script_url = user->auto_config_url.value_or("");
    if (user->auto_detect || user->auto_config_url) {
      auto answer =
          scriptProxy("https://" + std::string(host_port) + "/", user->auto_detect, script_url);
      // Two levels of optional: an empty outer one means the script gave nothing and the static
      // list follows, while an answer holding nullopt means direct and ends the search.
      if (answer) return *answer;
    }
    if (user->proxy) return pickProxy(*user->proxy, user->proxy_bypass.value_or(""), host);
  }
  if (auto machine = settings->DefaultConfig()) {
    if (machine->access_type == platform::ProxyInfo::kAccessTypeNamedProxy && machine->proxy) {
      return pickProxy(*machine->proxy, machine->proxy_bypass.value_or(""), host);
    }
  }
  return std::nullopt;
}

std::optional<ProxyChoice> Dialer::scriptProxy(const std::string& url, bool auto_detect,
                                               const std::string& script_url) {
  struct Answer {
    ProxyChoice u;
    bool ok = false;
  };
  // The task owns what it uses, so that a caller that stopped waiting may go away.
  auto answers = std::make_shared<base::Queue<Answer>>(1);
  std::shared_ptr<platform::ProxySettings> settings = options_.proxy_settings;
  std::thread([answers, settings, url, auto_detect, script_url] {
    platform::AutoProxyOptions options;
    options.auto_logon_if_challenged = true;
    if (!script_url.empty()) {
      options.flags = platform::AutoProxyOptions::kConfigUrl;
      options.auto_config_url = script_url;
    }
    if (auto_detect) {
      options.flags |= platform::AutoProxyOptions::kAutoDetect;
      options.auto_detect_flags =
          platform::AutoProxyOptions::kDetectDhcp | platform::AutoProxyOptions::kDetectDnsA;
    }
    Answer answer;
    auto info = settings->ProxyForUrl("VELISTO", url, options, {5000, 5000, 5000, 5000});
    // A successful call that names no proxy leaves u empty with ok set: the script's verdict is
    // direct.
    if (info) {
      answer.ok = true;
      if (info->access_type == platform::ProxyInfo::kAccessTypeNamedProxy && info->proxy) {
        std::string host;
        if (auto parsed = boost::urls::parse_uri(url)) host = parsed->host();
        answer.u = pickProxy(*info->proxy, info->proxy_bypass.value_or(""), host);
      }
    }
    answers->TrySend(std::move(answer));  // dropped when the caller stopped waiting
  }).detach();

  base::Timer timer = options_.clock->NewTimer(kScriptWait);
  enum class Ready { kAnswer, kTimeUp };
  if (base::Select<Ready>({{Ready::kAnswer, answers.get()}, {Ready::kTimeUp, &timer}}) !=
      Ready::kAnswer) {
    return std::nullopt;
  }
  std::optional<Answer> answer = answers->TryReceive();
  if (!answer || !answer->ok) return std::nullopt;
  return answer->u;
}

}  // namespace vls::netpath
