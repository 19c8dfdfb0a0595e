// Host names the machine resolves in its own way, before the DNS: the hosts file of Windows.
//
// The network code asks this facility first and resolves every other name with the system's
// resolver. On Linux the overrides come from a file under the platform root, so tests make names
// such as "agent.example.test" reach a loopback address without touching the system's files.
//
// Thread safety: any thread. The overrides are read afresh on every call.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vls::platform {

class HostNames {
 public:
  virtual ~HostNames() = default;
  // The address text (IPv4 or IPv6) that `host` is pinned to, or nullopt: resolve normally.
  // Names are compared without regard to ASCII case; a trailing dot is ignored.
  virtual std::optional<std::string> Override(std::string_view host) const = 0;
};

// The names pinned by the hosts file `file`: one "address name [name...]" per line, "#" starting
// a comment; read afresh on every call, a missing or unreadable file pinning nothing. Each
// backend serves its own hosts file with it.
std::shared_ptr<HostNames> NewHostsFileNames(std::filesystem::path file);

}  // namespace vls::platform
