// The rules that turn proxy settings into a proxy for one destination: the WinHTTP lists
// (pickProxy, bypassed, proxyURL) and the standard environment variables (EnvironmentProxy).
// Plain functions of their inputs, callable from any thread.
#pragma once

#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace vls::netpath {

// A proxy to go through, or nullopt: connect directly.
using ProxyChoice = std::optional<boost::urls::url>;

// The proxy URL of a list entry: trimmed, "http://" prefixed when it has no "://"; nullopt when
// it does not parse, has an empty host name or a scheme other than http and https.
ProxyChoice proxyURL(std::string_view text);

// Whether `host` is excluded by a WinHTTP bypass list ("<local>", exact names, shell patterns,
// ".suffix" entries).
bool bypassed(std::string_view bypass_list, std::string_view host);

// The proxy that a WinHTTP proxy list gives for an https connection to `host` (see the rules in
// proxy_rules.cpp): an "https=" entry wins, then the first plain entry, then the first "http="
// one; "DIRECT" before any plain entry, a bypassed host or nothing usable connect directly.
ProxyChoice pickProxy(std::string_view proxy_list, std::string_view bypass_list,
                      std::string_view host);

// The proxy that HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy give for https URLs, read once
// (by the caller) into this value. Proxy credentials stay inside the URL and are never logged.
class EnvironmentProxy {
 public:
  EnvironmentProxy() = default;
  // `https_proxy`: the value of HTTPS_PROXY, or https_proxy when the former is unset or empty;
  // `no_proxy` likewise. A proxy value that does not parse is ignored (no proxy).
  EnvironmentProxy(std::string_view https_proxy, std::string_view no_proxy);

  // The proxy for "https://" + host_port, or nullopt. "localhost" and loopback addresses never
  // use the proxy.
  ProxyChoice For(std::string_view host, std::string_view port) const;

 private:
  bool Excluded(std::string_view host, std::string_view port) const;
  ProxyChoice proxy_;
  std::string no_proxy_;
};

// Splits "host:port" ("[v6]:port" for IPv6) as Go's net.SplitHostPort does; a malformed address
// gives its error, such as "address agent.example.net: missing port in address".
base::Error SplitHostPort(std::string_view address, std::string* host, std::string* port);
// Joins a host and port, with brackets around an IPv6 host.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace vls::netpath
