#include "agent/internal/service/backups.hpp"

#include <gtest/gtest.h>

#include <set>

#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::service {
namespace {

namespace fs = std::filesystem;

TEST(BackupName, IsTheUtcStampWithNineDigitsOfNanoseconds) {
  base::Time at = base::Time::FromCivil({2026, 12, 14, 11, 55, 12, 123400}, 3600);
  EXPECT_EQ(backupName(at), "vls-agent-20261214T105512.000123400.exe");
}

TEST(PruneBackups, KeepsTheThreeNewestBackupsAndEveryOtherFile) {
  platform::TempDirForTests dir;
  const std::vector<std::string> names = {"vls-agent-20261214T105512.000123400.exe",
                                          "vls-agent-20251214T105512.000123400.exe",
                                          "vls-agent-20261214T105512.000123401.exe",
                                          "vls-agent-20261215T000000.000000000.exe",
                                          "vls-agent-20240101T000000.000000000.exe",
                                          "vls-agent-copie.exe",
                                          "notes.txt"};
  for (const std::string& name : names) platform::WriteFileForTests(dir.path() / name, "x");
  ASSERT_FALSE(pruneBackups(dir.path()));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"vls-agent-20261214T105512.000123400.exe",
                                         "vls-agent-20261214T105512.000123401.exe",
                                         "vls-agent-20261215T000000.000000000.exe",
                                         "vls-agent-copie.exe", "notes.txt"}));
}

}  // namespace
}  // namespace vls::service
