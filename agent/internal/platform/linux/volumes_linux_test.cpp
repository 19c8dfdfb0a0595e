/*
 * Runs the shared volumes suite against the machine's real mount table, then checks parsing and
 * drive selection on a made-up one. The made-up table is parsed directly in one test and written
 * to a temporary file in the other, with that temporary folder as one of its mount points so that
 * free space can be asked for a path that exists.
 */
#include "agent/internal/platform/linux/volumes_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/suites/volumes_suite.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<Volumes> MachineVolumes() { return NewLinuxVolumes(); }

INSTANTIATE_TEST_SUITE_P(Linux, VolumesSuite,
                         ::testing::Values(VolumesBackend{"Linux", MachineVolumes}));

// Each row has a purpose: 8:1 appears again as a bind mount of a subfolder, 8:2 is mounted whole
// twice, one path holds an escaped space, and proc, tmpfs and cgroup2 are not drives to list.
// `data` is inserted unescaped, so it must contain no blanks.
std::string MountInfo(const fs::path& data) {
  return "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "23 22 0:5 / /proc rw - proc proc rw\n"
         "24 22 0:21 / /run rw - tmpfs tmpfs rw\n"
         "25 22 8:1 /srv/x /mnt/bind rw - ext4 /dev/sda1 rw\n"
         "26 22 8:2 / " +
         data.string() +
         " rw master:2 - xfs /dev/sdb1 rw\n"
         "27 22 8:2 / /again rw - xfs /dev/sdb1 rw\n"
         "28 22 0:50 / /mnt/share\\040files rw - cifs //srv/share rw\n"
         "29 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
         "30 22 0:60 / /var/lib/docker/overlay rw - overlay overlay rw\n"
         "31 22 0:61 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
         "garbage line\n";
}

TEST(LinuxVolumesTest, ParsesTheMountTable) {
  auto mounts = ParseMountInfo(MountInfo("/data"));
  // Eleven lines go in; the last has no separator and is dropped.
  ASSERT_EQ(mounts.size(), 10u);
  EXPECT_EQ(mounts[0].device, "8:1");
  EXPECT_EQ(mounts[3].root, "/srv/x");
  EXPECT_EQ(mounts[6].mount_point, "/mnt/share files");
  EXPECT_EQ(mounts[6].fs_type, "cifs");
  EXPECT_EQ(mounts[6].source, "//srv/share");
  EXPECT_EQ(MountDriveType(mounts[0]), DriveType::kFixed);
  EXPECT_EQ(MountDriveType(mounts[1]), DriveType::kNoRootDir);
  EXPECT_EQ(MountDriveType(mounts[2]), DriveType::kRamDisk);
  EXPECT_EQ(MountDriveType(mounts[6]), DriveType::kRemote);
  EXPECT_EQ(MountDriveType(mounts[7]), DriveType::kCdRom);
  EXPECT_EQ(MountDriveType(mounts[8]), DriveType::kFixed);
}

TEST(LinuxVolumesTest, DrivesAreWholeFileSystemsListedOnce) {
  TempDirForTests temp;
  fs::path table = temp.path() / "mountinfo";
  std::ofstream(table) << MountInfo(temp.path());
  auto volumes = NewLinuxVolumes(table);

  auto roots = volumes->LogicalDriveStrings(512);
  ASSERT_TRUE(roots) << roots.error().message();
  // /mnt/bind is missing as only part of its file system, /again as the second mount of 8:2.
  EXPECT_EQ(*roots, (std::vector<std::string>{"/", temp.path().string(), "/mnt/share files",
                                              "/media/cd", "/var/lib/docker/overlay"}));
  EXPECT_FALSE(volumes->LogicalDriveStrings(10));  // does not fit

  EXPECT_EQ(volumes->GetDriveType(temp.path().string()), DriveType::kFixed);
  EXPECT_EQ(volumes->GetDriveType("/nowhere"), DriveType::kNoRootDir);
  EXPECT_EQ(*volumes->FileSystemName(temp.path().string(), 64), "xfs");
  // Three units hold "xfs" but not its NUL.
  EXPECT_FALSE(volumes->FileSystemName(temp.path().string(), 3));
  EXPECT_FALSE(volumes->FileSystemName("/nowhere", 64));

  // The figures come from the real file system under the temporary folder, not from the table's
  // xfs row, so only their order can be checked.
  auto space = volumes->GetDiskFreeSpace(temp.path().string());
  ASSERT_TRUE(space) << space.error().message();
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->total_free, space->total);
  EXPECT_LE(space->free_to_caller, space->total_free);
  EXPECT_FALSE(volumes->GetDiskFreeSpace((temp.path() / "missing").string()));

  // An unreadable table is a failure, not an empty list of drives.
  EXPECT_FALSE(NewLinuxVolumes(temp.path() / "none")->LogicalDriveStrings(512));
}

}  // namespace
}  // namespace vls::platform
