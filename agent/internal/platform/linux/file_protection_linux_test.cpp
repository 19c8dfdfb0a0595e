/*
 * Checks the protection on real files, comparing owners and modes before and after, and the list
 * of deletions line by line. The ownership test needs root and is skipped without it; the others
 * run as any user.
 */
#include "agent/internal/platform/linux/file_protection_linux.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

TEST(LinuxFileProtection, GivesTheWholeTreeToRootAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  TempDirForTests dir;
  const fs::path base = dir.path() / "VELISTO";
  fs::create_directories(base / "logs");
  WriteFileForTests(base / "logs" / "agent.log", "x");
  // The link leads out of the tree, to a file whose mode must stay as it was.
  fs::create_symlink("/etc/passwd", base / "lien");
  for (const fs::path& p : {base, base / "logs", base / "logs" / "agent.log"}) {
    // Starts from a foreign owner and the widest permissions, so that each value checked later
    // must come from ProtectFolder.
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    fs::permissions(p, fs::perms::all);
  }
  struct stat target_before {};
  ASSERT_EQ(::stat("/etc/passwd", &target_before), 0);

  ASSERT_FALSE(NewLinuxFileProtection(dir.path())->ProtectFolder(base, "D:PAI"));
  struct Want {
    fs::path path;
    mode_t mode;
  };
  // The log file ends at 0700 and not 0600 because it started at 0777 and the owner's bits are
  // kept.
  for (const Want& w :
       {Want{base, 0700}, Want{base / "logs", 0700}, Want{base / "logs" / "agent.log", 0700}}) {
    struct stat st {};
    ASSERT_EQ(::stat(w.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << w.path;
    EXPECT_EQ(st.st_gid, 0u) << w.path;
    // The mask 07777 takes in the set-id and sticky bits, so a leftover one would fail the test as
    // well.
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
  }
  // The link's target is not touched.
  struct stat target_after {};
  ASSERT_EQ(::stat("/etc/passwd", &target_after), 0);
  EXPECT_EQ(target_after.st_mode, target_before.st_mode);
}

TEST(LinuxFileProtection, RefusesALinkAndAMissingFolder) {
  TempDirForTests dir;
  fs::create_directories(dir.path() / "ailleurs");
  fs::create_directory_symlink(dir.path() / "ailleurs", dir.path() / "VELISTO");
  auto protection = NewLinuxFileProtection(dir.path());
  // The target is a real folder, so the refusal is due to the link alone.
  EXPECT_TRUE(base::Is(protection->ProtectFolder(dir.path() / "VELISTO", ""), ErrFolderIsLink));
  EXPECT_TRUE(base::Is(protection->ProtectFolder(dir.path() / "absent", ""), ErrNotExist));
}

TEST(LinuxFileProtection, DeletionsAtRestartAreRecordedNeverDone) {
  TempDirForTests dir;
  WriteFileForTests(dir.path() / "VELISTO" / "vls-agent.exe", "x");
  auto protection = NewLinuxFileProtection(dir.path());
  // ASSERT_FALSE means that no error came back.
  ASSERT_FALSE(protection->DeleteAtRestart(dir.path() / "VELISTO" / "vls-agent.exe"));
  ASSERT_FALSE(protection->DeleteAtRestart(dir.path() / "VELISTO"));
  EXPECT_TRUE(fs::exists(dir.path() / "VELISTO" / "vls-agent.exe"));
  std::ifstream in(PendingDeletionsFile(dir.path()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One path per line in the order of the requests, the file before its folder; the second request
  // must add to the list, not replace it.
  EXPECT_EQ(text, (dir.path() / "VELISTO" / "vls-agent.exe").string() + "\n" +
                      (dir.path() / "VELISTO").string() + "\n");
}

}  // namespace
}  // namespace vls::platform
