/*
 * Runs the shared environment cases against the real process environment, then checks names that
 * differ only by case.
 */
#include "agent/internal/platform/linux/environment_linux.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "agent/internal/platform/suites/environment_suite.hpp"

namespace vls::platform {
namespace {

// No value removes the variable; the 1 makes setenv replace an existing one.
void SetForTests(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Linux, EnvironmentSuite,
                         ::testing::Values(EnvironmentBackend{"Linux", NewLinuxEnvironment,
                                                              SetForTests}));

// Linux keeps variables whose names differ only by case apart; the exact name wins.
TEST(LinuxEnvironment, AnExactNameWinsOverOneOfAnotherCase) {
  ::setenv("VLS_PLATFORM_TEST_VAR", "upper", 1);
  ::setenv("Vls_Platform_Test_Var", "mixed", 1);
  // Both spellings are set together, so a lookup that ignored case from the start would give one
  // value for both names.
  auto env = NewLinuxEnvironment();
  EXPECT_EQ(env->Lookup("Vls_Platform_Test_Var"), "mixed");
  EXPECT_EQ(env->Lookup("VLS_PLATFORM_TEST_VAR"), "upper");
  ::unsetenv("VLS_PLATFORM_TEST_VAR");
  ::unsetenv("Vls_Platform_Test_Var");
}

}  // namespace
}  // namespace vls::platform
