/*
 * Runs the shared named-pipe suite against the Win32 backend and adds one case of its own, a
 * malformed SDDL. The suite receives its backend as a record of factories, together with a
 * function giving the SID of the user running the tests.
 */
#include "agent/internal/platform/windows/named_pipes_windows.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <sddl.h>

#include "agent/internal/platform/suites/named_pipes_suite.hpp"
#include "agent/internal/platform/windows/processes_windows.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {

std::shared_ptr<NamedPipes> NamedPipesForPipeChild(const std::filesystem::path&) {
  return NewWindowsNamedPipes();
}

namespace {

std::shared_ptr<NamedPipes> MakeWindowsNamedPipes(const std::filesystem::path&) {
  return NewWindowsNamedPipes();
}

// The user of the test's own token, in string form.
std::string OwnSid(const std::filesystem::path&) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return "S-1-5-18";
  UniqueHandle token(raw);
  // A TOKEN_USER is followed in the same buffer by the SID its pointer names, at most 68 bytes, so
  // 256 is ample; the alignment makes the cast below valid.
  alignas(TOKEN_USER) char buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return "S-1-5-18";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return "S-1-5-18";
  }
  std::string sid = Narrow(text);
  // Windows allocated the string, so it is freed here, once Narrow has made the std::string.
  LocalFree(text);
  return sid;
}

INSTANTIATE_TEST_SUITE_P(Windows, NamedPipesSuite,
                         ::testing::Values(NamedPipesBackend{"Windows", MakeWindowsNamedPipes,
                                                             NewWindowsProcesses, OwnSid}));

TEST(WindowsNamedPipesTest, AnSddlWindowsCannotReadIsRefused) {
  auto pipes = NewWindowsNamedPipes();
  auto listener = pipes->Create(PipeNameForTests(), "D:P(nonsense");
  ASSERT_FALSE(listener);
  EXPECT_TRUE(CodeOf(listener.error()).has_value()) << listener.error().message();
}

}  // namespace
}  // namespace vls::platform
