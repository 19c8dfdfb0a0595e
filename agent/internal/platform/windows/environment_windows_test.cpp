/*
 * Runs the shared environment suite against the Win32 backend and adds a case for the way Windows
 * treats the case of names. Both change the real environment of the test process through
 * SetForTests.
 */
#include "agent/internal/platform/windows/environment_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "agent/internal/platform/suites/environment_suite.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

// No value passes null, which removes the variable, while "" would set it empty. The temporary
// wide strings live until the call returns.
void SetForTests(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Windows, EnvironmentSuite,
                         ::testing::Values(EnvironmentBackend{"Windows", NewWindowsEnvironment,
                                                              SetForTests}));

// Windows holds one variable per name whatever its case: setting it under another case
// changes the same variable.
TEST(WindowsEnvironment, ANameOfAnotherCaseIsTheSameVariable) {
  SetForTests("VLS_PLATFORM_TEST_VAR", "upper");
  SetForTests("Vls_Platform_Test_Var", "mixed");
  auto env = NewWindowsEnvironment();
  EXPECT_EQ(env->Lookup("VLS_PLATFORM_TEST_VAR"), "mixed");
  // Removing it under one spelling must remove it for the other too.
  SetForTests("VLS_PLATFORM_TEST_VAR", std::nullopt);
  EXPECT_EQ(env->Lookup("Vls_Platform_Test_Var"), std::nullopt);
}

}  // namespace
}  // namespace vls::platform
