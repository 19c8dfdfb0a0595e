// Logical drives and their volumes, as Windows lists them: roots such as "C:\", each with a drive
// type, a size and free space, and the name of its file system.
//
// The Linux backend reads the mount table (/proc/self/mountinfo): every mount of a whole file
// system (not a bind mount of a part of one) of a disk, network or optical file system is a
// drive, listed once per device under its first mount point ("/", "/home", ...); pseudo file
// systems (proc, sysfs, cgroup, tmpfs, ...) are not drives. Disk file systems (ext4, xfs, btrfs,
// vfat, ntfs, overlay, ...) and any other mounted from a /dev block device are fixed; nfs, cifs,
// 9p and the like are remote; iso9660 and udf are CD-ROMs. Sizes come from statvfs and the file
// system's name is the mount table's type ("ext4").
//
// Thread safety: any thread. Nothing is cached: each call reads the system afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

#ifdef _WIN32
// windows.h defines GetDriveType and GetDiskFreeSpace as macros naming the W functions: the
// methods below keep their own names in every file, whether windows.h came first or not.
#undef GetDriveType
#undef GetDiskFreeSpace
#endif

namespace vls::platform {

// GetDriveTypeW's answers.
enum class DriveType : uint32_t {
  kUnknown = 0,    // DRIVE_UNKNOWN
  kNoRootDir = 1,  // DRIVE_NO_ROOT_DIR: no volume at that root
  kRemovable = 2,  // DRIVE_REMOVABLE
  kFixed = 3,      // DRIVE_FIXED
  kRemote = 4,     // DRIVE_REMOTE
  kCdRom = 5,      // DRIVE_CDROM
  kRamDisk = 6,    // DRIVE_RAMDISK
};

// GetDiskFreeSpaceExW's answers, in bytes.
struct DiskSpace {
  uint64_t free_to_caller = 0;  // within the caller's quota
  uint64_t total = 0;
  uint64_t total_free = 0;
};

class Volumes {
 public:
  virtual ~Volumes() = default;
  // The roots of the logical drives in the system's order (GetLogicalDriveStringsW into a buffer
  // of `buffer_units` UTF-16 units). An error when the call fails or when the list, each root
  // followed by a NUL and the whole by one more, needs more than `buffer_units` units.
  virtual base::Result<std::vector<std::string>> LogicalDriveStrings(size_t buffer_units) const = 0;
  // The type of the drive at `root` (GetDriveTypeW); kNoRootDir for a root without a volume.
  virtual DriveType GetDriveType(std::string_view root) const = 0;
  // Size and free space of the volume at `root` (GetDiskFreeSpaceExW).
  virtual base::Result<DiskSpace> GetDiskFreeSpace(std::string_view root) const = 0;
  // The name of the file system of the volume at `root` (GetVolumeInformationW with a name buffer
  // of `buffer_units` UTF-16 units); an error when it fails or the name does not fit.
  virtual base::Result<std::string> FileSystemName(std::string_view root,
                                                   size_t buffer_units) const = 0;
};

}  // namespace vls::platform
