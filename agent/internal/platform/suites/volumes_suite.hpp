// The cases every Volumes backend passes, on the machine's own drives. A backend's test file
// includes this header and runs them with its own backend (INSTANTIATE_TEST_SUITE_P).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/platform/volumes.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct VolumesBackend {
  std::string name;  // the instantiation's label
  std::shared_ptr<Volumes> (*make)();
};

inline void PrintTo(const VolumesBackend& backend, std::ostream* out) { *out << backend.name; }

class VolumesSuite : public ::testing::TestWithParam<VolumesBackend> {
 protected:
  // A folder path as the facility takes it: UTF-8, with its closing separator (a root's form).
  static std::string RootForm(const std::filesystem::path& folder) {
    const std::u8string text = (folder / "").u8string();
    return std::string(text.begin(), text.end());
  }

  std::shared_ptr<Volumes> volumes_ = GetParam().make();
};

TEST_P(VolumesSuite, TheMachinesOwnTableReads) {
  auto roots = volumes_->LogicalDriveStrings(1 << 20);
  ASSERT_TRUE(roots) << roots.error().message();
}

TEST_P(VolumesSuite, EveryFixedDriveHasItsSpaceAndFileSystem) {
  auto roots = volumes_->LogicalDriveStrings(1 << 20);
  ASSERT_TRUE(roots) << roots.error().message();
  ASSERT_FALSE(roots->empty());
  EXPECT_FALSE(volumes_->LogicalDriveStrings(1));  // not even the closing NUL fits
  for (const std::string& root : *roots) {
    SCOPED_TRACE(root);
    const DriveType type = volumes_->GetDriveType(root);
    EXPECT_NE(type, DriveType::kNoRootDir);
    if (type != DriveType::kFixed) continue;
    auto space = volumes_->GetDiskFreeSpace(root);
    ASSERT_TRUE(space) << space.error().message();
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->total_free, space->total);
    EXPECT_LE(space->free_to_caller, space->total_free);
    auto file_system = volumes_->FileSystemName(root, 64);
    ASSERT_TRUE(file_system) << file_system.error().message();
    EXPECT_FALSE(file_system->empty());
    EXPECT_FALSE(volumes_->FileSystemName(root, 1));  // only the NUL would fit
  }
}

TEST_P(VolumesSuite, AMissingFolderHasNoVolume) {
  TempDirForTests temp;
  const std::string missing = RootForm(temp.path() / "missing");
  EXPECT_EQ(volumes_->GetDriveType(missing), DriveType::kNoRootDir);
  EXPECT_FALSE(volumes_->GetDiskFreeSpace(missing));
  EXPECT_FALSE(volumes_->FileSystemName(missing, 64));
}

}  // namespace vls::platform
