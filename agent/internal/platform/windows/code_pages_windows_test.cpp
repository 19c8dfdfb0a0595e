/*
 * Runs the shared code page suite against the Win32 backend, then compares the reported OEM code
 * page with the one in the registry.
 */
#include "agent/internal/platform/windows/code_pages_windows.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/code_pages_suite.hpp"
#include "agent/internal/platform/windows/registry_windows.hpp"

namespace vls::platform {
namespace {

// The suite hands each factory a path; this backend asks the system itself and ignores it.
std::shared_ptr<CodePages> MakeWindowsCodePages(const std::filesystem::path&) {
  return NewWindowsCodePages();
}

INSTANTIATE_TEST_SUITE_P(Windows, CodePagesSuite,
                         ::testing::Values(CodePagesBackend{"Windows", MakeWindowsCodePages}));

// Windows keeps the number in the registry value the Linux backend reads it from.
TEST(WindowsCodePages, TheOemCodePageIsTheOneTheRegistryNames) {
  auto key = NewWindowsRegistry()->OpenKey(RootKey::kLocalMachine,
                                           "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                                           KeyAccess::kQueryValue);
  ASSERT_TRUE(key);
  auto text = (*key)->GetStringValue("OEMCP");
  ASSERT_TRUE(text);
  // The registry holds the number as text, such as "437", so the code page is turned into decimal
  // text for the comparison.
  EXPECT_EQ(*text, std::to_string(NewWindowsCodePages()->OemCodePage()));
}

}  // namespace
}  // namespace vls::platform
