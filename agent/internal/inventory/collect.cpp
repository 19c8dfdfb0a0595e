/*
 * Builds one Inventory message from handles to the machine's facilities. SourcesOf gathers those
 * handles with a clock, Collect passes them to the section builders and copies in the update
 * results it was given, and Hash turns a finished inventory into a digest. A facility that cannot
 * answer leaves its fields unset instead of failing the collection.
 */
#include "agent/internal/inventory/sections.hpp"

namespace vls::inventory {

// Only the address of `clock` is kept, so the clock must outlive the returned Sources.
Sources SourcesOf(const platform::System& system, const base::Clock& clock) {
  return Sources{.registry = system.registry,
                 .system_info = system.system_info,
                 .volumes = system.volumes,
                 .network_interfaces = system.network_interfaces,
                 .firmware_tables = system.firmware_tables,
                 .sessions = system.sessions,
                 .security_center = system.security_center,
                 .service_manager = system.service_manager,
                 .clock = &clock};
}

agentv1::Inventory Collect(const Sources& sources, bool with_user, std::string_view gateway_address,
                           const agentv1::WindowsUpdates* windows_updates,
                           const agentv1::SoftwareUpdates* software_updates) {
  agentv1::Inventory inventory;
  *inventory.mutable_system() = SystemSection(sources);
  *inventory.mutable_os() = OsSection(sources);
  *inventory.mutable_cpu() = CpuSection(sources);
  if (sources.system_info) {
    if (auto memory = sources.system_info->GlobalMemoryStatus()) {
      inventory.set_memory_total_bytes(memory->total_physical);
    }
  }
  for (auto& disk : Disks(sources.volumes.get())) *inventory.add_disks() = std::move(disk);
  for (auto& nic : Interfaces(sources.network_interfaces.get())) {
    *inventory.add_network_interfaces() = std::move(nic);
  }
  if (!gateway_address.empty()) inventory.set_primary_ip(PrimaryIP(gateway_address));
  if (with_user) inventory.set_logged_on_user(ConsoleUser(sources.sessions.get()));
  *inventory.mutable_security() = SecurityState(sources);
  for (auto& program : InstalledSoftware(sources.registry.get())) {
    *inventory.add_software() = std::move(program);
  }
  // Null leaves the field absent, which a reader can tell from a present but empty message.
  if (windows_updates) *inventory.mutable_windows_updates() = *windows_updates;
  if (software_updates) *inventory.mutable_software_updates() = *software_updates;
  return inventory;
}

// Deterministic encoding makes equal inventories hash alike within one build; an inventory that
// cannot be encoded gives an empty string.
std::string Hash(const agentv1::Inventory& inventory) {
  auto bytes = agentv1::EncodeDeterministic(inventory);
  if (!bytes) return {};
  return Sha256Of(*bytes);
}

}  // namespace vls::inventory
