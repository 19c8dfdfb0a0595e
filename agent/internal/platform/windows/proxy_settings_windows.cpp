/*
 * Reads proxy settings through WinHTTP: the current user's Internet Explorer settings, the machine
 * default, and the answer of an auto-configuration script for one URL. Each call fills a WinHTTP
 * structure whose strings belong to the caller; the Take functions copy them into UTF-8 results
 * and free them. A failing call is returned as a Win32 error with the name of the function that
 * failed.
 */
#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <memory>

#include "agent/internal/platform/windows/proxy_settings_windows.hpp"
#include "agent/internal/platform/windows/system_library.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

constexpr DWORD kErrorProcNotFound = 127;  // ERROR_PROC_NOT_FOUND

// A string WinHTTP allocated for its caller, freed with GlobalFree.
struct GlobalFreer {
  void operator()(wchar_t* text) const { GlobalFree(text); }
};
using WinHttpText = std::unique_ptr<wchar_t, GlobalFreer>;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// Takes WinHTTP's string: nullopt for its null pointer.
std::optional<std::string> Take(wchar_t* text) {
  // Owned before the null check and the conversion, so the text is freed on each way out, even if
  // Narrow throws.
  WinHttpText owned(text);
  if (!owned) return std::nullopt;
  return Narrow(owned.get());
}

// Frees both strings of `info`, whose pointers dangle afterwards: call it once per filled
// structure.
ProxyInfo Take(const WINHTTP_PROXY_INFO& info) {
  ProxyInfo result;
  result.access_type = info.dwAccessType;
  result.proxy = Take(info.lpszProxy);
  result.proxy_bypass = Take(info.lpszProxyBypass);
  return result;
}

using CurrentUserCall = decltype(&::WinHttpGetIEProxyConfigForCurrentUser);

// Bound by name at first use: a winhttp.dll without it must not keep the program from starting.
CurrentUserCall CurrentUserFunction() {
  // A local static is initialised once, even when several threads arrive together; later calls
  // reuse the result.
  static const CurrentUserCall function = [] {
    // Null is what callers read as "this system does not have the function".
    CurrentUserCall bound = nullptr;
    Bind(SystemLibrary(L"winhttp.dll"), "WinHttpGetIEProxyConfigForCurrentUser", bound);
    return bound;
  }();
  return function;
}

class WindowsProxySettings final : public ProxySettings {
 public:
  bool HasCurrentUserConfig() const override { return CurrentUserFunction() != nullptr; }

  base::Result<IeProxyConfig> CurrentUserConfig() override {
    constexpr std::string_view kCall = "WinHttpGetIEProxyConfigForCurrentUser";
    CurrentUserCall function = CurrentUserFunction();
    // Reports the missing function as an error instead of calling through a null pointer.
    if (function == nullptr) return base::Fail(FromWin32(kErrorProcNotFound, kCall));
    // Zeroed, so a string that WinHTTP leaves unset is null and becomes nullopt.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!function(&config)) return base::Fail(FromLastError(kCall));
    IeProxyConfig result;
    result.auto_detect = config.fAutoDetect != FALSE;
    result.auto_config_url = Take(config.lpszAutoConfigUrl);
    result.proxy = Take(config.lpszProxy);
    result.proxy_bypass = Take(config.lpszProxyBypass);
    return result;
  }

  base::Result<ProxyInfo> DefaultConfig() override {
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetDefaultProxyConfiguration(&info)) {
      return base::Fail(FromLastError("WinHttpGetDefaultProxyConfiguration"));
    }
    return Take(info);
  }

  base::Result<ProxyInfo> ProxyForUrl(std::string_view agent_name, std::string_view url,
                                      const AutoProxyOptions& options,
                                      const ProxyTimeouts& timeouts) override {
    // The session lives for this one lookup and uses no proxy itself, so fetching the script does
    // not depend on the settings being looked up.
    UniqueInternet session(WinHttpOpen(Wide(agent_name).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return base::Fail(FromLastError("WinHttpOpen"));
    // Set before the lookup, because the script is downloaded inside WinHttpGetProxyForUrl.
    if (!WinHttpSetTimeouts(session.get(), timeouts.resolve_ms, timeouts.connect_ms,
                            timeouts.send_ms, timeouts.receive_ms)) {
      return base::Fail(FromLastError("WinHttpSetTimeouts"));
    }
    // A named variable, since auto_proxy keeps only a pointer to the text until the lookup is
    // done; a temporary would be gone by then.
    const std::wstring script_url = Wide(options.auto_config_url);
    WINHTTP_AUTOPROXY_OPTIONS auto_proxy{};
    auto_proxy.dwFlags = options.flags;
    auto_proxy.dwAutoDetectFlags = options.auto_detect_flags;
    // WinHTTP wants a null URL unless the flag for it is set, so a URL given without kConfigUrl is
    // ignored.
    auto_proxy.lpszAutoConfigUrl =
        options.flags & AutoProxyOptions::kConfigUrl ? script_url.c_str() : nullptr;
    auto_proxy.fAutoLogonIfChallenged = options.auto_logon_if_challenged;
    WINHTTP_PROXY_INFO info{};
    // Blocks while the script is fetched and run, within the timeouts set above.
    if (!WinHttpGetProxyForUrl(session.get(), Wide(url).c_str(), &auto_proxy, &info)) {
      return base::Fail(FromLastError("WinHttpGetProxyForUrl"));
    }
    return Take(info);
  }
};

}  // namespace

std::shared_ptr<ProxySettings> NewWindowsProxySettings() {
  return std::make_shared<WindowsProxySettings>();
}

}  // namespace vls::platform
