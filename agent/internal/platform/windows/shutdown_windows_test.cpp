// InitiateSystemShutdownExW is never called here: on Windows it would stop the machine, and
// nothing in a test may. The privilege it needs is tested in this process and in a child whose
// token lacks it.
#include "agent/internal/platform/windows/shutdown_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/suites/shutdown_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/processes_windows.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

std::shared_ptr<Shutdown> MakeWindowsShutdown(const std::filesystem::path&) {
  return NewWindowsShutdown();
}

INSTANTIATE_TEST_SUITE_P(Windows, ShutdownSuite,
                         ::testing::Values(ShutdownBackend{"Windows", MakeWindowsShutdown}));

// Exit codes of the child below, apart from the Windows codes of other errors; none is 0, which
// GoogleTest gives when the case did not run.
constexpr uint32_t kChildSawNotAllAssigned = 0xE0000000;
constexpr uint32_t kChildSawNoError = 0xE0000001;
constexpr uint32_t kChildKeptThePrivilege = 0xE0000002;
constexpr std::string_view kChildVariable = "VLS_SHUTDOWN_CHILD";

LUID ShutdownPrivilege() {
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &luid));
  return luid;
}

UniqueHandle OwnToken() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  return UniqueHandle(token);
}

// The attributes of the shutdown privilege in this process's token; nullopt when the token
// does not hold it.
std::optional<DWORD> ShutdownPrivilegeAttributes() {
  UniqueHandle token = OwnToken();
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
  std::vector<char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) {
    ADD_FAILURE() << "GetTokenInformation: " << GetLastError();
    return std::nullopt;
  }
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  const LUID wanted = ShutdownPrivilege();
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& luid = privileges->Privileges[i].Luid;
    if (luid.LowPart == wanted.LowPart && luid.HighPart == wanted.HighPart) {
      return privileges->Privileges[i].Attributes;
    }
  }
  return std::nullopt;
}

// Sets the shutdown privilege's attributes in this process's token (0 disables it,
// SE_PRIVILEGE_REMOVED takes it out of the token for good).
bool AdjustShutdownPrivilege(DWORD attributes) {
  UniqueHandle token = OwnToken();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = ShutdownPrivilege();
  privileges.Privileges[0].Attributes = attributes;
  return AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

// This process's environment block, and one more entry.
std::vector<std::string> EnvironmentWith(std::string entry) {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
    entries.push_back(Narrow(at));
  }
  FreeEnvironmentStringsW(block);
  entries.push_back(std::move(entry));
  return entries;
}

TEST(WindowsShutdownTest, EnablesThePrivilegeInTheProcessToken) {
  std::optional<DWORD> before = ShutdownPrivilegeAttributes();
  ASSERT_TRUE(before) << "this process's token does not hold SeShutdownPrivilege";
  ASSERT_TRUE(AdjustShutdownPrivilege(0));
  EXPECT_EQ(ShutdownPrivilegeAttributes().value_or(0) & SE_PRIVILEGE_ENABLED, 0u);

  EXPECT_FALSE(NewWindowsShutdown()->EnableShutdownPrivilege());
  EXPECT_NE(ShutdownPrivilegeAttributes().value_or(0) & SE_PRIVILEGE_ENABLED, 0u);
  // The token as it was.
  EXPECT_TRUE(AdjustShutdownPrivilege(*before & SE_PRIVILEGE_ENABLED));
}

TEST(WindowsShutdownTest, ATokenWithoutThePrivilegeIsNotAllAssigned) {
  auto processes = NewWindowsProcesses();
  auto child =
      processes->Start({.application = OwnExecutableForTests(),
                        .command_line = "child --gtest_filter=WindowsShutdownChild.DISABLED_Run "
                                        "--gtest_also_run_disabled_tests",
                        .environment = EnvironmentWith(std::string(kChildVariable) + "=1")});
  ASSERT_TRUE(child) << child.error().message();
  const uint32_t code = (*child)->Wait(base::Background()).value_or(0xFFFFFFFF);
  if (code == kChildKeptThePrivilege) {
    GTEST_SKIP() << "this system cannot take a privilege out of a token (SE_PRIVILEGE_REMOVED)";
  }
  EXPECT_EQ(code, kChildSawNotAllAssigned);
}

// Run by the case above, in a child process, whose token it changes for good.
TEST(WindowsShutdownChild, DISABLED_Run) {
  if (!std::getenv(std::string(kChildVariable).c_str())) GTEST_SKIP();
  if (!AdjustShutdownPrivilege(SE_PRIVILEGE_REMOVED) || ShutdownPrivilegeAttributes()) {
    ExitProcess(kChildKeptThePrivilege);
  }
  base::Error err = NewWindowsShutdown()->EnableShutdownPrivilege();
  if (!err) ExitProcess(kChildSawNoError);
  ExitProcess(base::Is(err, ErrNotAllAssigned) ? kChildSawNotAllAssigned
                                               : CodeOf(err).value_or(0xFFFFFFFF));
}

}  // namespace
}  // namespace vls::platform
