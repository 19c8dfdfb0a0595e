/*
 * Checks the three paths with a fake environment, first with a chosen system folder, then with the
 * default one.
 */
#include "agent/internal/core/commands/system_paths.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"

namespace vls::core {
namespace {

TEST(SystemPaths, UnderSystemRoot) {
  platform::FakeEnvironment env;
  env.Set("SYSTEMROOT", "/tmp/win");  // names are matched without regard to case
  EXPECT_EQ(systemDir(env), std::filesystem::path("/tmp/win/System32"));
  EXPECT_EQ(cmdExe(env), std::filesystem::path("/tmp/win/System32/cmd.exe"));
  EXPECT_EQ(powershellExe(env),
            std::filesystem::path("/tmp/win/System32/WindowsPowerShell/v1.0/powershell.exe"));
}

TEST(SystemPaths, UnderCWindowsWhenSystemRootIsEmptyOrUnset) {
  platform::FakeEnvironment unset;
  platform::FakeEnvironment empty;
  empty.Set("SystemRoot", "");
  // The casts give both pointers one type, which the braced list needs.
  for (const platform::Environment* env :
       {static_cast<platform::Environment*>(&unset), static_cast<platform::Environment*>(&empty)}) {
    // The expected path is joined with the path operator, as in the code, because the separator it
    // adds depends on the platform running the test.
    EXPECT_EQ(systemDir(*env), std::filesystem::path("C:\\Windows") / "System32");
    EXPECT_EQ(cmdExe(*env), std::filesystem::path("C:\\Windows") / "System32" / "cmd.exe");
  }
}

}  // namespace
}  // namespace vls::core
