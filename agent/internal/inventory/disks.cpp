/*
 * Builds the inventory's disk list in one pass over the drive roots: a fixed drive whose sizes can
 * be read gives one entry, in the order the roots came.
 */
#include "agent/internal/inventory/sections.hpp"

namespace vls::inventory {
namespace {

// The buffers GetLogicalDriveStringsW and GetVolumeInformationW are given, in UTF-16 units.
constexpr size_t kDriveListUnits = 512;
constexpr size_t kFileSystemNameUnits = 64;

}  // namespace

std::vector<agentv1::Disk> Disks(const platform::Volumes* volumes) {
  std::vector<agentv1::Disk> disks;
  if (!volumes) return disks;
  auto roots = volumes->LogicalDriveStrings(kDriveListUnits);
  if (!roots) return disks;
  for (const std::string& root : *roots) {
    if (volumes->GetDriveType(root) != platform::DriveType::kFixed) continue;
    auto space = volumes->GetDiskFreeSpace(root);
    if (!space) continue;
    agentv1::Disk disk;
    disk.set_mount_point(root);
    disk.set_size_bytes(space->total);
    disk.set_free_bytes(space->total_free);
    // Only this field depends on the name lookup: a disk whose file system cannot be read is still
    // listed, with its mount point and sizes.
    if (auto name = volumes->FileSystemName(root, kFileSystemNameUnits)) {
      disk.set_file_system(*name);
    }
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace vls::inventory
