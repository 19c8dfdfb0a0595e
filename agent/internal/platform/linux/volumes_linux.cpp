/*
 * Answers drive queries from a mountinfo table, which is read and parsed afresh at each query that
 * needs it, so mounts that come and go are seen without any cache to refresh. The drive list keeps
 * whole file systems of the fixed, remote and optical types, one for each device; type and file
 * system name are looked up by exact mount point. Free space alone bypasses the table and asks
 * statvfs. Buffer sizes are counted in UTF-16 units including the ending NULs, and a result that
 * doesn't fit fails as a whole.
 */
#include "agent/internal/platform/linux/volumes_linux.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "agent/internal/platform/system_error.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

// Names are matched whole, so a FUSE file system needs its full type here, as "fuse.sshfs" has
// below. A type in none of the four lists is judged by its source in MountDriveType.
constexpr std::array<std::string_view, 17> kDiskFileSystems = {
    "ext2", "ext3",  "ext4", "xfs",   "btrfs",   "zfs",     "f2fs",    "jfs",     "reiserfs",
    "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "overlay", "hfsplus", "bcachefs"};
constexpr std::array<std::string_view, 10> kRemoteFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "fuse.sshfs", "afs"};
constexpr std::array<std::string_view, 2> kOpticalFileSystems = {"iso9660", "udf"};
constexpr std::array<std::string_view, 2> kMemoryFileSystems = {"tmpfs", "ramfs"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs three more characters after the backslash; \040 gives 0*64 + 4*8 + 0 = 32, a
    // space. A backslash not followed by three octal digits is kept as it is.
    if (text[i] == '\\' && i + 3 < text.size()) {
      auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if (octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
        out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                        (text[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Length of UTF-8 text once converted to UTF-16: a code point above 0xFFFF takes a surrogate pair
// and counts as 2, any other as 1. The loop moves on by the decoded width.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    units += r.rune > 0xFFFF ? 2 : 1;
    text.remove_prefix(r.width);
  }
  return units;
}

class LinuxVolumes final : public Volumes {
 public:
  explicit LinuxVolumes(std::filesystem::path mountinfo) : mountinfo_(std::move(mountinfo)) {}

  // Each root costs its length plus a NUL, and one more NUL ends the list: "/" and "/data" need 1
  // + 2 + 6 = 9 units.
  base::Result<std::vector<std::string>> LogicalDriveStrings(size_t buffer_units) const override {
    auto mounts = Read();
    if (!mounts) return base::Fail(mounts.error());
    std::vector<std::string> roots;
    std::set<std::string> devices;
    size_t units = 1;  // the NUL that ends the list
    for (const MountEntry& mount : *mounts) {
      DriveType type = MountDriveType(mount);
      if (type != DriveType::kFixed && type != DriveType::kRemote && type != DriveType::kCdRom) {
        continue;
      }
      // The root test must come first. A bind mount of a subfolder then never enters its device in
      // the set, where it would keep out the whole file system mounted later. Among whole mounts
      // of one device, the first in the table is listed.
      if (mount.root != "/" || !devices.insert(mount.device).second) continue;
      units += Utf16Units(mount.mount_point) + 1;
      roots.push_back(mount.mount_point);
    }
    if (units > buffer_units) return base::Fail(FromCode(kErrorInsufficientBuffer));
    return roots;
  }

  DriveType GetDriveType(std::string_view root) const override {
    auto mount = Find(root);
    return mount ? MountDriveType(*mount) : DriveType::kNoRootDir;
  }

  base::Result<DiskSpace> GetDiskFreeSpace(std::string_view root) const override {
    // `root` needn't be a mount point: statvfs answers for the file system that holds the path.
    // The copy gives it the terminated string it needs.
    struct statvfs st = {};
    std::string path(root);
    if (::statvfs(path.c_str(), &st) != 0) return base::Fail(FromErrno(errno, path));
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0. The counts are
    // widened to 64 bits before the multiplication so that large disks don't overflow.
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return DiskSpace{.free_to_caller = uint64_t{st.f_bavail} * unit,
                     .total = uint64_t{st.f_blocks} * unit,
                     .total_free = uint64_t{st.f_bfree} * unit};
  }

  base::Result<std::string> FileSystemName(std::string_view root,
                                           size_t buffer_units) const override {
    auto mount = Find(root);
    if (!mount) return base::Fail(FromCode(kErrorPathNotFound));
    // The extra unit is the NUL: "xfs" needs a buffer of 4.
    if (Utf16Units(mount->fs_type) + 1 > buffer_units) {
      return base::Fail(FromCode(kErrorInsufficientBuffer));
    }
    return mount->fs_type;
  }

 private:
  base::Result<std::vector<MountEntry>> Read() const {
    std::ifstream in(mountinfo_, std::ios::binary);
    // A failed stream open may leave errno at 0, which would make an error without a cause; ENOENT
    // is used then.
    if (!in) return base::Fail(FromErrno(errno ? errno : ENOENT, mountinfo_.string()));
    std::stringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
  }

  // The mount at `root`: the last one mounted there, which hides the others.
  std::optional<MountEntry> Find(std::string_view root) const {
    auto mounts = Read();
    if (!mounts) return std::nullopt;
    // Compared as text, so a trailing slash on `root` finds nothing, except for "/" itself.
    for (auto it = mounts->rbegin(); it != mounts->rend(); ++it) {
      if (it->mount_point == root) return *it;
    }
    return std::nullopt;
  }

  std::filesystem::path mountinfo_;
};

}  // namespace

// Splitting at white space works because the table escapes blanks inside paths; they are decoded
// only after the split.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source super
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    auto dash = std::find(parts.begin(), parts.end(), "-");
    // The number of optional fields varies, so type and source are found from the "-" separator.
    // In "22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" it is part 7, the type part 8 and the
    // source part 9. Six parts must precede it and at least two follow, or the indexing below
    // would run past the end.
    if (parts.size() < 6 || dash == parts.end() || dash - parts.begin() < 6 ||
        parts.end() - dash < 3) {
      continue;
    }
    mounts.push_back(MountEntry{.device = parts[2],
                                .root = Unescape(parts[3]),
                                .mount_point = Unescape(parts[4]),
                                .fs_type = *(dash + 1),
                                .source = Unescape(*(dash + 2))});
  }
  return mounts;
}

// The type name decides first, and the source only for types not listed: an unknown one on
// "/dev/..." counts as a fixed disk, while cgroup2 with source "cgroup2" is no drive.
DriveType MountDriveType(const MountEntry& mount) {
  if (Contains(kRemoteFileSystems, mount.fs_type)) return DriveType::kRemote;
  if (Contains(kOpticalFileSystems, mount.fs_type)) return DriveType::kCdRom;
  if (Contains(kMemoryFileSystems, mount.fs_type)) return DriveType::kRamDisk;
  if (Contains(kDiskFileSystems, mount.fs_type)) return DriveType::kFixed;
  if (mount.source.starts_with("/dev/")) return DriveType::kFixed;
  return DriveType::kNoRootDir;
}

std::shared_ptr<Volumes> NewLinuxVolumes(std::filesystem::path mountinfo) {
  return std::make_shared<LinuxVolumes>(std::move(mountinfo));
}

}  // namespace vls::platform
