// libFuzzer target: the SMBIOS walk on any bytes, header included. Built only with VLS_FUZZ.
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/internal/inventory/smbios.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vls::inventory::SmbiosSystem system =
      vls::inventory::ParseRawSmbios(std::span<const uint8_t>(data, size));
  // The UUID is either absent or 16 bytes in hexadecimal.
  if (!system.uuid.empty() && system.uuid.size() != 32) __builtin_trap();
  return 0;
}
