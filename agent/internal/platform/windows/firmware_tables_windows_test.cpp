/*
 * Runs the shared firmware table suite against the Win32 backend.
 */
#include "agent/internal/platform/windows/firmware_tables_windows.hpp"

#include "agent/internal/platform/suites/firmware_tables_suite.hpp"

namespace vls::platform {
namespace {

// The suite hands its factories a folder; the system's own tables need none, so it is ignored.
std::shared_ptr<FirmwareTables> MakeWindowsFirmwareTables(const std::filesystem::path&) {
  return NewWindowsFirmwareTables();
}

INSTANTIATE_TEST_SUITE_P(Windows, FirmwareTablesSuite,
                         ::testing::Values(FirmwareTablesBackend{"Windows",
                                                                 MakeWindowsFirmwareTables}));

}  // namespace
}  // namespace vls::platform
