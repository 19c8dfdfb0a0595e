// The machine's HTTP proxy settings, as WinHTTP gives them.
//
// Three sources, each read afresh on every call (an administrator's change is seen at once):
// the current user's Internet settings (auto-detection switch, auto-configuration script URL,
// static proxy list and bypass list), the machine's default WinHTTP configuration, and the
// answer of proxy auto-configuration (auto-detection or a script) for one URL. Lists are the
// texts WinHTTP returns ("http=p1:8080;https=p2:8443", "<local>;*.corp.example"); absent
// strings are nullopt (WinHTTP's null pointers).
//
// Failures are SystemErrors with WinHTTP's codes; callers treat any failure as "this source has
// no answer" and go on to the next one.
//
// Thread safety: every method may be called from any thread at once. GetProxyForUrl blocks for
// as long as the auto-configuration takes (a script download and run); callers that must not
// wait long call it on a task of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::platform {

// WINHTTP_CURRENT_USER_IE_PROXY_CONFIG.
struct IeProxyConfig {
  bool auto_detect = false;
  std::optional<std::string> auto_config_url;
  std::optional<std::string> proxy;
  std::optional<std::string> proxy_bypass;
};

// WINHTTP_PROXY_INFO.
struct ProxyInfo {
  static constexpr uint32_t kAccessTypeNoProxy = 1;     // WINHTTP_ACCESS_TYPE_NO_PROXY
  static constexpr uint32_t kAccessTypeNamedProxy = 3;  // WINHTTP_ACCESS_TYPE_NAMED_PROXY
  uint32_t access_type = kAccessTypeNoProxy;
  std::optional<std::string> proxy;
  std::optional<std::string> proxy_bypass;
};

// WINHTTP_AUTOPROXY_OPTIONS.
struct AutoProxyOptions {
  static constexpr uint32_t kAutoDetect = 1;  // WINHTTP_AUTOPROXY_AUTO_DETECT
  static constexpr uint32_t kConfigUrl = 2;   // WINHTTP_AUTOPROXY_CONFIG_URL
  static constexpr uint32_t kDetectDhcp = 1;  // WINHTTP_AUTO_DETECT_TYPE_DHCP
  static constexpr uint32_t kDetectDnsA = 2;  // WINHTTP_AUTO_DETECT_TYPE_DNS_A
  uint32_t flags = 0;
  uint32_t auto_detect_flags = 0;
  std::string auto_config_url;
  bool auto_logon_if_challenged = false;
};

// The time-outs of an auto-configuration session (WinHttpSetTimeouts), in milliseconds.
struct ProxyTimeouts {
  int resolve_ms = 0;
  int connect_ms = 0;
  int send_ms = 0;
  int receive_ms = 0;
};

class ProxySettings {
 public:
  virtual ~ProxySettings() = default;

  // False when the system lacks the current-user call (WinHttpGetIEProxyConfigForCurrentUser):
  // the caller then connects directly without asking any source.
  virtual bool HasCurrentUserConfig() const = 0;
  // WinHttpGetIEProxyConfigForCurrentUser.
  virtual base::Result<IeProxyConfig> CurrentUserConfig() = 0;
  // WinHttpGetDefaultProxyConfiguration.
  virtual base::Result<ProxyInfo> DefaultConfig() = 0;
  // WinHttpOpen (agent name, no proxy, synchronous), WinHttpSetTimeouts, WinHttpGetProxyForUrl
  // and WinHttpCloseHandle: the auto-configuration's answer for `url`.
  virtual base::Result<ProxyInfo> ProxyForUrl(std::string_view agent_name, std::string_view url,
                                              const AutoProxyOptions& options,
                                              const ProxyTimeouts& timeouts) = 0;
};

}  // namespace vls::platform
