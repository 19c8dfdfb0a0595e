// The network settings on Linux: proxy settings and host-name overrides, kept as files under the
// platform root.
//
//   <root>/network/winhttp.json   the WinHTTP settings (all members optional):
//     {"current_user": {"auto_detect": false, "auto_config_url": "...", "proxy": "...",
//                       "proxy_bypass": "..."},
//      "current_user_unavailable": false,      // the system lacks the current-user call
//      "default": {"access_type": 3, "proxy": "...", "proxy_bypass": "..."},
//      "auto_detect": {"access_type": 3, "proxy": "...", "proxy_bypass": "..."},
//      "scripts": {"<script URL>": {"access_type": 3, "proxy": "...", "proxy_bypass": "..."}},
//      "script_delay_ms": 0}                    // how long an auto-configuration takes
//     A missing file is a machine with no proxy anywhere. Auto-configuration answers with the
//     script of the configured URL, else with "auto_detect" when detection is asked; without
//     an answer it fails (ERROR_WINHTTP_AUTODETECTION_FAILED, 12180).
//   <root>/network/hosts          host-name overrides, the hosts-file form: one "address name
//                                 [name...]" per line, "#" starts a comment
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/proxy_settings.hpp"

namespace vls::platform {

std::shared_ptr<ProxySettings> NewLinuxProxySettings(const std::filesystem::path& root);
std::shared_ptr<HostNames> NewLinuxHostNames(const std::filesystem::path& root);

std::filesystem::path ProxySettingsFile(const std::filesystem::path& root);
std::filesystem::path HostsFile(const std::filesystem::path& root);

}  // namespace vls::platform
