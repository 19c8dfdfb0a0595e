/*
 * Runs the shared volumes suite on the Win32 backend, then checks that the machine's system drive
 * is listed and reported as fixed.
 */
#include "agent/internal/platform/windows/volumes_windows.hpp"

#include <algorithm>
#include <cstdlib>

#include "agent/internal/platform/suites/volumes_suite.hpp"

namespace vls::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Windows, VolumesSuite,
                         ::testing::Values(VolumesBackend{"Windows", NewWindowsVolumes}));

TEST(VolumesWindowsTest, TheSystemDriveIsListedAndFixed) {
  const char* system_drive = std::getenv("SystemDrive");  // "C:"
  ASSERT_NE(system_drive, nullptr);
  // The variable has no trailing backslash but the listed roots do, so "C:" becomes "C:\" before
  // the search.
  const std::string root = std::string(system_drive) + "\\";

  auto volumes = NewWindowsVolumes();
  auto roots = volumes->LogicalDriveStrings(512);
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_NE(std::find(roots->begin(), roots->end(), root), roots->end()) << root;
  EXPECT_EQ(volumes->GetDriveType(root), DriveType::kFixed);
}

}  // namespace
}  // namespace vls::platform
