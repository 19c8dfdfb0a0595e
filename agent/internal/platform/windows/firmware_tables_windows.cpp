/*
 * Passes firmware table requests straight to the system call of the same name, fitting the span to
 * its pointer and DWORD size.
 */
#include "agent/internal/platform/windows/firmware_tables_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace vls::platform {
namespace {

class WindowsFirmwareTables final : public FirmwareTables {
 public:
  uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t table_id,
                                  std::span<uint8_t> buffer) const override {
    const DWORD size =
        static_cast<DWORD>(std::min<size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    // An empty span becomes null with size 0, which asks for the size needed. A result above the
    // buffer's size means it was too small, and 0 means failure.
    return ::GetSystemFirmwareTable(provider, table_id, buffer.empty() ? nullptr : buffer.data(),
                                    size);
  }
};

}  // namespace

std::shared_ptr<FirmwareTables> NewWindowsFirmwareTables() {
  return std::make_shared<WindowsFirmwareTables>();
}

}  // namespace vls::platform
