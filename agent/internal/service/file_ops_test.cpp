/*
 * Runs the file steps on real files in temporary folders: snapshot and restore, replacement
 * through a temporary file, and path comparison. Contents are read back with config::ReadFile, and
 * success is a false base::Error.
 */
#include "agent/internal/service/file_ops.hpp"

#include <gtest/gtest.h>

#include "agent/internal/config/files.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::service {
namespace {

namespace fs = std::filesystem;

TEST(SnapshotFiles, PutsBackContentModeAndAbsence) {
  platform::TempDirForTests dir;
  const fs::path kept = dir.path() / "config.json";
  // Its "state" folder does not exist yet, so the snapshot must also accept a path whose parent is
  // missing.
  const fs::path absent = dir.path() / "state" / "enroll.token";
  platform::WriteFileForTests(kept, "avant");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto restore = snapshotFiles({kept, absent});
  ASSERT_TRUE(restore) << restore.error().message();

  // Content, mode and presence are all changed, so each must be put back by the restore itself.
  platform::WriteFileForTests(kept, "après");
  fs::permissions(kept, fs::perms::owner_all);
  platform::WriteFileForTests(absent, "jeton");
  EXPECT_FALSE((*restore)());
  EXPECT_EQ(*config::ReadFile(kept), "avant");
#ifndef _WIN32  // Windows keeps no mode bits but the read-only attribute
  EXPECT_EQ(fs::status(kept).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_FALSE((*restore)());  // an absent file already gone is no error
}

TEST(SnapshotFiles, RefusesAFolder) {
  platform::TempDirForTests dir;
  // The folder exists, so it is refused for its type and not for being absent.
  auto restore = snapshotFiles({dir.path()});
  ASSERT_FALSE(restore);
  EXPECT_EQ(restore.error().message(), "fichier attendu : " + dir.path().string());
}

TEST(CopyFile, ReplacesTheDestinationAndLeavesNoTemporaryFile) {
  platform::TempDirForTests dir;
  platform::WriteFileForTests(dir.path() / "neuf.exe", "nouveau programme");
  platform::WriteFileForTests(dir.path() / "vls-agent.exe", "ancien");
  ASSERT_FALSE(copyFile(dir.path() / "neuf.exe", dir.path() / "vls-agent.exe"));
  EXPECT_EQ(*config::ReadFile(dir.path() / "vls-agent.exe"), "nouveau programme");
  // The rename consumes the temporary file, so its name must be free afterwards.
  EXPECT_FALSE(fs::exists(dir.path() / "vls-agent.exe.new"));

  // A missing source fails before the temporary file is opened, so the program from the first copy
  // must survive.
  base::Error missing = copyFile(dir.path() / "absent.exe", dir.path() / "vls-agent.exe");
  EXPECT_TRUE(base::Is(missing, platform::ErrNotExist)) << missing.message();
  EXPECT_EQ(*config::ReadFile(dir.path() / "vls-agent.exe"), "nouveau programme");
}

TEST(SamePath, ComparesCleanedAbsolutePathsWithoutRegardToCase) {
  // Covers "." and ".." steps as well as case: "./x/.." cancels out.
  EXPECT_TRUE(samePath("/a/VELISTO/vls-agent.exe", "/a/velisto/./x/../VLS-AGENT.EXE"));
  // É against é shows that folding reaches beyond ASCII.
  EXPECT_TRUE(samePath(fs::path(u8"/a/Équipe"), fs::path(u8"/a/éQUIPE")));
  // A longer name with the same beginning must not match.
  EXPECT_FALSE(samePath("/a/VELISTO/vls-agent.exe", "/a/VELISTO/vls-agent.exe.new"));
}

}  // namespace
}  // namespace vls::service
