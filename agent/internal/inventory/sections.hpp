// The sources of the inventory, one function each, for Collect and for tests. Each reads afresh
// and gives an empty result for whatever cannot be read; null facilities read as nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/inventory/inventory.hpp"
#include "base/time.hpp"

namespace vls::inventory {

inline constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
inline constexpr std::string_view kProcessorKey =
    "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
inline constexpr std::string_view kCurrentVersionKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// `system` (hostname, domain, BIOS key values, SMBIOS serial number).
agentv1::SystemInfo SystemSection(const Sources& sources);
// `os`, its last boot from the tick count and the clock.
agentv1::OsInventory OsSection(const Sources& sources);
// `cpu`.
agentv1::CpuInfo CpuSection(const Sources& sources);

// One Disk per fixed drive, in the listed order.
std::vector<agentv1::Disk> Disks(const platform::Volumes* volumes);

// The interfaces that are up, not loopback, and keep an address, sorted by name.
std::vector<agentv1::NetworkInterface> Interfaces(const platform::NetworkInterfaces* interfaces);
// The local address of a UDP socket "connected" to `gateway_address` ("host:port"), or "".
std::string PrimaryIP(std::string_view gateway_address);
// The text of an IPv4 (4 bytes) or IPv6 (16 bytes) address: dotted decimal, or the standard
// IPv6 form (RFC 5952: lower case, the longest run of two or more zero groups as "::"); an
// IPv4-mapped address in dotted decimal. "" for any other length.
std::string IPText(const std::vector<uint8_t>& ip);

// "DOMAIN\user", "user" without a domain, "" without a console user.
std::string ConsoleUser(const platform::Sessions* sessions);

// `security`, the time for the Defender signatures and the update bounds coming from `now`.
agentv1::SecurityStatus SecurityState(const Sources& sources);
// A product name as the inventory shows it: trimmed, control characters (U+0000 to U+001F,
// U+007F to U+009F) removed, cut to 100 characters.
std::string CleanName(std::string_view name);

struct CumulativeUpdate {
  base::Time installed_at;  // truncated to the minute
  std::string build;        // "22621.2428", or ""
};
std::optional<CumulativeUpdate> LastCumulativeUpdate(platform::Registry* registry, base::Time now);
// The build in the name of a rollup package ("Package_for_RollupFix~...~22621.2428.1.10"), or "".
std::string RollupBuild(std::string_view package_name);

struct RebootState {
  bool pending = false;
  std::optional<base::Time> since;  // truncated to the minute
};
RebootState RebootPending(platform::Registry* registry);

// The installed programs, filtered, de-duplicated, sorted and limited.
std::vector<agentv1::SoftwareItem> InstalledSoftware(platform::Registry* registry);

// The SHA-256 of `bytes` (32 bytes; "" if the digest is not available).
std::string Sha256Of(std::string_view bytes);

// The instant of a FILETIME (100-ns units since 1601-01-01 UTC).
base::Time FromFileTime(uint64_t filetime);
// `t` truncated to the whole minute.
base::Time TruncateToMinute(base::Time t);
// `t` as a protobuf Timestamp.
void SetTimestamp(google::protobuf::Timestamp* out, base::Time t);

}  // namespace vls::inventory
