// The Win32 backend of FirmwareTables: GetSystemFirmwareTable.
#pragma once

#include <memory>

#include "agent/internal/platform/firmware_tables.hpp"

namespace vls::platform {

std::shared_ptr<FirmwareTables> NewWindowsFirmwareTables();

}  // namespace vls::platform
