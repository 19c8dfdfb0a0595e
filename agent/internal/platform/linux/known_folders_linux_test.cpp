#include "agent/internal/platform/linux/known_folders_linux.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/environment_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = "/srv/platform";

fs::path PathOf(const std::shared_ptr<FakeEnvironment>& env, KnownFolder folder) {
  auto path = NewLinuxKnownFolders(env, kRoot)->Path(folder);
  EXPECT_TRUE(path) << KnownFolderName(folder);
  return path ? *path : fs::path();
}

TEST(LinuxKnownFolders, FallBackToAWindowsLayoutUnderThePlatformRoot) {
  auto env = std::make_shared<FakeEnvironment>();
  env->Set("USERNAME", "marie");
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
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(PathOf(env, folder), expected) << KnownFolderName(folder);
  }
}

TEST(LinuxKnownFolders, TakeTheVariablesWindowsSetsWhateverTheirCase) {
  auto env = std::make_shared<FakeEnvironment>(std::vector<std::string>{
      "PROGRAMDATA=/t/pd", "ProgramFiles=/t/pf", "windir=/t/win", "USERPROFILE=/t/home",
      "APPDATA=/t/roaming", "LOCALAPPDATA=/t/local", "PUBLIC=/t/public", "AppData2=/wrong"});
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
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(PathOf(env, folder), expected) << KnownFolderName(folder);
  }
  // SystemRoot comes before windir; an empty variable counts as unset.
  env->Set("SystemRoot", "/t/systemroot");
  EXPECT_EQ(PathOf(env, KnownFolder::kWindows), "/t/systemroot");
  env->Set("SystemRoot", "");
  EXPECT_EQ(PathOf(env, KnownFolder::kWindows), "/t/win");
}

TEST(LinuxEnvironment, LooksNamesUpExactlyFirstThenWithoutCase) {
  ::setenv("VLS_PLATFORM_TEST_VAR", "upper", 1);
  auto env = NewLinuxEnvironment();
  EXPECT_EQ(env->Lookup("VLS_PLATFORM_TEST_VAR"), "upper");
  EXPECT_EQ(env->Lookup("Vls_Platform_Test_Var"), "upper");
  ::setenv("Vls_Platform_Test_Var", "mixed", 1);
  EXPECT_EQ(env->Lookup("Vls_Platform_Test_Var"), "mixed");
  EXPECT_EQ(env->Lookup("VLS_PLATFORM_TEST_VAR"), "upper");
  ::setenv("VLS_PLATFORM_TEST_EMPTY", "", 1);
  EXPECT_EQ(env->Lookup("VLS_PLATFORM_TEST_EMPTY"), "");
  EXPECT_EQ(env->Lookup("VLS_PLATFORM_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(env->Get("VLS_PLATFORM_TEST_UNSET"), "");
  bool found = false;
  for (const std::string& entry : env->Block()) found |= entry == "Vls_Platform_Test_Var=mixed";
  EXPECT_TRUE(found);
  ::unsetenv("VLS_PLATFORM_TEST_VAR");
  ::unsetenv("Vls_Platform_Test_Var");
  ::unsetenv("VLS_PLATFORM_TEST_EMPTY");
}

TEST(PlatformRoot, ComesFromItsVariableElseTheDefault) {
  FakeEnvironment env;
  EXPECT_EQ(PlatformRoot(env), fs::path("/var/lib/vls-platform"));
  env.Set("VLS_PLATFORM_ROOT", "/tmp/root");
  EXPECT_EQ(PlatformRoot(env), fs::path("/tmp/root"));
  env.Set("VLS_PLATFORM_ROOT", "relative");
  EXPECT_EQ(PlatformRoot(env), fs::current_path() / "relative");
}

}  // namespace
}  // namespace vls::platform
