// The Linux backend of the logical drives (see volumes.hpp for what counts as a drive).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/volumes.hpp"

namespace vls::platform {

// One line of a mountinfo table, the fields the drive list needs.
struct MountEntry {
  std::string device;       // "major:minor"
  std::string root;         // the part of the file system mounted here ("/" for all of it)
  std::string mount_point;  // escapes (\040 ...) decoded
  std::string fs_type;      // "ext4"
  std::string source;       // "/dev/sda1"
};

// The entries of a /proc/<pid>/mountinfo text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The drive type of a mount: kFixed, kRemote, kCdRom, kRamDisk, or kNoRootDir for a pseudo file
// system that is not a drive.
DriveType MountDriveType(const MountEntry& mount);

// The drives of the mount table at `mountinfo` (/proc/self/mountinfo for the machine's own).
std::shared_ptr<Volumes> NewLinuxVolumes(std::filesystem::path mountinfo = "/proc/self/mountinfo");

}  // namespace vls::platform
