/*
 * Runs the shared KnownFolders suite on the Windows backend, then compares its answers with the
 * environment variables of the running process. A last test pins the default ProgramData path.
 */
#include "agent/internal/platform/windows/known_folders_windows.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/known_folders_suite.hpp"
#include "agent/internal/platform/windows/environment_windows.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// The suite's root is ignored, as the shell decides where the folders are.
std::shared_ptr<KnownFolders> MakeWindowsKnownFolders(const fs::path&) {
  return NewWindowsKnownFolders(NewWindowsEnvironment());
}

INSTANTIATE_TEST_SUITE_P(Windows, KnownFoldersSuite,
                         ::testing::Values(KnownFoldersBackend{"Windows",
                                                               MakeWindowsKnownFolders}));

// The variables Windows sets name the same folders: the Linux backend takes them from there.
TEST(WindowsKnownFolders, AgreeWithTheVariablesWindowsSets) {
  auto env = NewWindowsEnvironment();
  auto folders = NewWindowsKnownFolders(env);
  // PUBLIC names the parent of the public desktop, so Desktop is appended to it; the other
  // variables name their folder directly.
  const std::pair<KnownFolder, fs::path> cases[] = {
      {KnownFolder::kProgramData, env->Get("ProgramData")},
      {KnownFolder::kProgramFiles, env->Get("ProgramFiles")},
      {KnownFolder::kWindows, env->Get("SystemRoot")},
      {KnownFolder::kProfile, env->Get("USERPROFILE")},
      {KnownFolder::kRoamingAppData, env->Get("AppData")},
      {KnownFolder::kLocalAppData, env->Get("LocalAppData")},
      {KnownFolder::kPublicDesktop, fs::path(env->Get("PUBLIC")) / "Desktop"},
  };
  for (const auto& [folder, expected] : cases) {
    auto path = folders->Path(folder);
    // Stops the test here on failure, since path is dereferenced below.
    ASSERT_TRUE(path) << KnownFolderName(folder);
    // Compared with SameFolder and not as plain text, so the verdict rests on that helper's idea
    // of equality.
    EXPECT_TRUE(SameFolder(*path, expected)) << KnownFolderName(folder) << ": " << *path;
  }
}

// Holds whatever the environment says, because the function ignores its argument.
TEST(WindowsKnownFolders, TheDefaultProgramDataIsTheSystemDrives) {
  EXPECT_EQ(DefaultProgramData(*NewWindowsEnvironment()), fs::path("C:\\ProgramData"));
}

}  // namespace
}  // namespace vls::platform
