// Logical drives for tests: a list of drives the test fills, or a failure of the listing.
//
// Thread safety: set the drives before any other thread reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/volumes.hpp"

namespace vls::platform {

class FakeVolumes final : public Volumes {
 public:
  struct Drive {
    std::string root;  // "C:\\"
    DriveType type = DriveType::kFixed;
    std::optional<DiskSpace> space;          // none: GetDiskFreeSpaceExW fails
    std::optional<std::string> file_system;  // none: GetVolumeInformationW fails
  };
  std::vector<Drive> drives;
  base::Error list_error;  // when set, LogicalDriveStrings fails with it

  base::Result<std::vector<std::string>> LogicalDriveStrings(size_t buffer_units) const override {
    if (list_error) return base::Fail(list_error);
    std::vector<std::string> roots;
    size_t units = 1;
    for (const Drive& drive : drives) {
      units += drive.root.size() + 1;
      roots.push_back(drive.root);
    }
    if (units > buffer_units) return base::Fail(FromCode(kErrorInsufficientBuffer));
    return roots;
  }
  DriveType GetDriveType(std::string_view root) const override {
    const Drive* drive = Find(root);
    return drive ? drive->type : DriveType::kNoRootDir;
  }
  base::Result<DiskSpace> GetDiskFreeSpace(std::string_view root) const override {
    const Drive* drive = Find(root);
    if (!drive || !drive->space) return base::Fail(FromCode(kErrorPathNotFound));
    return *drive->space;
  }
  base::Result<std::string> FileSystemName(std::string_view root,
                                           size_t buffer_units) const override {
    const Drive* drive = Find(root);
    if (!drive || !drive->file_system) return base::Fail(FromCode(kErrorPathNotFound));
    if (drive->file_system->size() + 1 > buffer_units) {
      return base::Fail(FromCode(kErrorInsufficientBuffer));
    }
    return *drive->file_system;
  }

 private:
  const Drive* Find(std::string_view root) const {
    for (const Drive& drive : drives) {
      if (drive.root == root) return &drive;
    }
    return nullptr;
  }
};

}  // namespace vls::platform
