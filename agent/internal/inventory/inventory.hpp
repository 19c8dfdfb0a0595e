// The device inventory: what the PC is, runs and has installed, as one `Inventory` message of
// the gateway schema, with its hash, the hardware fingerprint and the operating-system details.
//
// Everything is gathered on demand from the platform facilities in `Sources`; nothing is kept
// between calls. No source ever makes a call fail: whatever cannot be read (a facility that
// fails, or is null in `Sources`) leaves its field empty: empty text, zero, no element. Every
// function runs entirely on the calling thread and may take seconds (registry walks, the Security
// Center), so callers run it outside their locks. Any thread; calls may run at the same time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/platform/firmware_tables.hpp"
#include "agent/internal/platform/network_interfaces.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/security_center.hpp"
#include "agent/internal/platform/services.hpp"
#include "agent/internal/platform/sessions.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/platform/system_info.hpp"
#include "agent/internal/platform/volumes.hpp"
#include "base/clock.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::inventory {

// The facilities the inventory reads. The objects are shared, not owned, by the calls; the clock
// must outlive every call that is given it.
struct Sources {
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::SystemInfo> system_info;
  std::shared_ptr<platform::Volumes> volumes;
  std::shared_ptr<platform::NetworkInterfaces> network_interfaces;
  std::shared_ptr<platform::FirmwareTables> firmware_tables;
  std::shared_ptr<platform::Sessions> sessions;
  std::shared_ptr<platform::SecurityCenter> security_center;
  std::shared_ptr<platform::ServiceManager> service_manager;
  const base::Clock* clock = &base::SystemClock();
};

// The sources of a platform bundle.
Sources SourcesOf(const platform::System& system, const base::Clock& clock = base::SystemClock());

// A new inventory. `with_user` fills `logged_on_user` with the console user; a non-empty
// `gateway_address` ("host:port", an IPv6 host in brackets) fills `primary_ip` with the local
// address the system would use to reach it (nothing is sent). The two update lists, when given,
// are copied in unchanged; null leaves them absent.
agentv1::Inventory Collect(const Sources& sources, bool with_user, std::string_view gateway_address,
                           const agentv1::WindowsUpdates* windows_updates,
                           const agentv1::SoftwareUpdates* software_updates);

// The SHA-256 (32 bytes) of the inventory's binary encoding in the runtime's deterministic mode:
// what tells the gateway that an inventory changed. Empty when the inventory cannot be encoded.
// Stable within one build only (the encoding may differ between runtime versions).
std::string Hash(const agentv1::Inventory& inventory);

// The 32-byte hardware fingerprint sent at enrolment: the SHA-256 of FingerprintText of the
// SMBIOS UUID and serial number and of the BIOS key's manufacturer and model.
std::string HardwareFingerprint(const Sources& sources);

// "vls-hw-v1|" then the four parts separated by "|" (an unknown part is empty; the separators
// are always there): the text HardwareFingerprint hashes.
std::string FingerprintText(std::string_view smbios_uuid, std::string_view serial_number,
                            std::string_view manufacturer, std::string_view model);

// The operating system's name, display version and build, as the inventory's `os` has them.
struct OSDescription {
  std::string name;     // "Windows 11 Pro"
  std::string version;  // "23H2"
  std::string build;    // "22631.2861"
};
OSDescription OSDetails(const Sources& sources);

}  // namespace vls::inventory
