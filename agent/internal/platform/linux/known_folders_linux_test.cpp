/*
 * Checks the Linux known folders against a fake environment, first through the shared suite and
 * then with tables of exact paths. One table sets just the user name, so that it shows the
 * fallback layout; the other sets the Windows variables and shows which folders follow them. The
 * last test covers how the platform root itself is chosen. No folder has to exist, as the lookups
 * only compose paths.
 */
#include "agent/internal/platform/linux/known_folders_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/suites/known_folders_suite.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Need not exist on the machine that runs the tests.
const fs::path kRoot = "/srv/platform";

std::shared_ptr<KnownFolders> MakeLinuxKnownFolders(const fs::path& root) {
  auto env = std::make_shared<FakeEnvironment>();
  // Without a user name the profile path would depend on the account that runs the tests.
  env->Set("USERNAME", "marie");
  return NewLinuxKnownFolders(env, root);
}

INSTANTIATE_TEST_SUITE_P(Linux, KnownFoldersSuite,
                         ::testing::Values(KnownFoldersBackend{"Linux", MakeLinuxKnownFolders}));

// Builds a new backend for each lookup on the caller's environment. A failed lookup is recorded
// and gives an empty path, so that the caller's comparison fails too instead of dereferencing an
// error.
fs::path PathOf(const std::shared_ptr<FakeEnvironment>& env, KnownFolder folder) {
  auto path = NewLinuxKnownFolders(env, kRoot)->Path(folder);
  EXPECT_TRUE(path) << KnownFolderName(folder);
  return path ? *path : fs::path();
}

TEST(LinuxKnownFolders, FallBackToAWindowsLayoutUnderThePlatformRoot) {
  auto env = std::make_shared<FakeEnvironment>();
  env->Set("USERNAME", "marie");
  // The application data and Start menu rows check chained fallbacks: kPrograms goes through the
  // roaming folder and the profile before it reaches the root.
  const std::pair<KnownFolder, fs::path> cases[] = {
      {KnownFolder::kProgramData, kRoot / "ProgramData"},
      {KnownFolder::kProgramFiles, kRoot / "Program Files"},
      {KnownFolder::kWindows, kRoot / "Windows"},
      {KnownFolder::kSystem, kRoot / "Windows/System32"},
      {KnownFolder::kProfile, kRoot / "Users/marie"},
      {KnownFolder::kRoamingAppData, kRoot / "Users/marie/AppData/Roaming"},
      {KnownFolder::kLocalAppData, kRoot / "Users/marie/AppData/Local"},
      {KnownFolder::kDesktop, kRoot / "Users/marie/Desktop"},
      {KnownFolder::kPrograms,
       kRoot / "Users/marie/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"},
      {KnownFolder::kCommonPrograms, kRoot / "ProgramData/Microsoft/Windows/Start Menu/Programs"},
      {KnownFolder::kPublicDesktop, kRoot / "Users/Public/Desktop"},
      {KnownFolder::kDocuments, kRoot / "Users/marie/Documents"},
      {KnownFolder::kDownloads, kRoot / "Users/marie/Downloads"},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(PathOf(env, folder), expected) << KnownFolderName(folder);
  }
}

TEST(LinuxKnownFolders, TakeTheVariablesWindowsSetsWhateverTheirCase) {
  // PROGRAMDATA, APPDATA and LOCALAPPDATA are spelled differently from the names the backend asks
  // for, so the test passes only if the lookup ignores case. AppData2 guards against a match on a
  // mere prefix. SystemRoot is left out so that windir is used.
  auto env = std::make_shared<FakeEnvironment>(std::vector<std::string>{
      "PROGRAMDATA=/t/pd", "ProgramFiles=/t/pf", "windir=/t/win", "USERPROFILE=/t/home",
      "APPDATA=/t/roaming", "LOCALAPPDATA=/t/local", "PUBLIC=/t/public", "AppData2=/wrong"});
  // Desktop, Documents, Downloads, System32 and the Start menu folders have no variable of their
  // own here; they must move with the folder they are derived from.
  const std::pair<KnownFolder, fs::path> cases[] = {
      {KnownFolder::kProgramData, "/t/pd"},
      {KnownFolder::kProgramFiles, "/t/pf"},
      {KnownFolder::kWindows, "/t/win"},
      {KnownFolder::kSystem, "/t/win/System32"},
      {KnownFolder::kProfile, "/t/home"},
      {KnownFolder::kRoamingAppData, "/t/roaming"},
      {KnownFolder::kLocalAppData, "/t/local"},
      {KnownFolder::kDesktop, "/t/home/Desktop"},
      {KnownFolder::kPrograms, "/t/roaming/Microsoft/Windows/Start Menu/Programs"},
      {KnownFolder::kCommonPrograms, "/t/pd/Microsoft/Windows/Start Menu/Programs"},
      {KnownFolder::kPublicDesktop, "/t/public/Desktop"},
      {KnownFolder::kDocuments, "/t/home/Documents"},
      {KnownFolder::kDownloads, "/t/home/Downloads"},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(PathOf(env, folder), expected) << KnownFolderName(folder);
  }
  // SystemRoot comes before windir; an empty variable counts as unset.
  env->Set("SystemRoot", "/t/systemroot");
  // windir is still set to /t/win, so this result shows precedence and not just a lookup.
  EXPECT_EQ(PathOf(env, KnownFolder::kWindows), "/t/systemroot");
  env->Set("SystemRoot", "");
  // With SystemRoot empty the search goes on to windir rather than returning an empty path or the
  // fallback under the root.
  EXPECT_EQ(PathOf(env, KnownFolder::kWindows), "/t/win");
}

TEST(PlatformRoot, ComesFromItsVariableElseTheDefault) {
  FakeEnvironment env;
  // The environment is still empty here, so this is the built-in default.
  EXPECT_EQ(PlatformRoot(env), fs::path("/var/lib/vls-platform"));
  env.Set("VLS_PLATFORM_ROOT", "/tmp/root");
  EXPECT_EQ(PlatformRoot(env), fs::path("/tmp/root"));
  env.Set("VLS_PLATFORM_ROOT", "relative");
  // A relative value is resolved against the current directory, so callers get an absolute root.
  EXPECT_EQ(PlatformRoot(env), fs::current_path() / "relative");
}

}  // namespace
}  // namespace vls::platform
