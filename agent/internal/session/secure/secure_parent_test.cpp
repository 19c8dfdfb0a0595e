/*
 * Checks the parent validation against a fake process table that starts out acceptable and is then
 * spoiled in one place per case. Other tests cover an unknown own path and the path comparison
 * alone. On Linux, when run as root, one test uses the real platform layer, with the test's own
 * process and then its parent as the claimed parent.
 */
#include "agent/internal/session/secure/secure_parent.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_this_process.hpp"
#include "agent/internal/platform/fake/fake_tokens.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#ifndef _WIN32
#include <unistd.h>

#include "agent/internal/platform/linux/platform_root_linux.hpp"
#endif

namespace vls::session {
namespace {

using ThisProcessAt = platform::FakeThisProcess;

constexpr uint32_t kService = 640;
const std::filesystem::path kImage = "C:/Program Files/Velisto/vls-agent.exe";

// The service's and the helper's processes in `tokens` (a fresh fake).
void serviceAndHelper(platform::FakeTokens& tokens) {
  // Entry 0 is the calling process, as in ProcessToken(0). Its session is 1 on purpose: only the
  // parent has to be in session 0.
  tokens.processes[0].token.user = "S-1-5-18";
  tokens.processes[0].token.session_id = 1;
  tokens.processes[kService].token.user = "S-1-5-18";
  tokens.processes[kService].token.session_id = 0;
  tokens.processes[kService].image = kImage;
}

TEST(SecureParentTest, EachCheckGivesItsErrorInOrder) {
  struct Case {
    std::string what;
    // Applied after serviceAndHelper, so a case differs from the passing setup only by what it
    // changes here or by its parent id.
    std::function<void(platform::FakeTokens&)> change;
    uint32_t parent;
    base::Error expected;  // no error: the helper may go on
  };
  // Serves both as the injected failure and as an expected result: on the helper's own token it
  // turns into errSecureNotSystem, on the parent's it comes back unchanged.
  const base::Error denied = platform::ErrAccessDenied;
  // The unknown parent is id 641, which has no entry: its session query fails, so the answer is
  // errParentSession and its token is not asked for.
  const std::vector<Case> cases = {
      {"all good", [](auto&) {}, kService, {}},
      {"helper not SYSTEM", [](auto& t) { t.processes[0].token.user = "S-1-5-21-1-2-3-1001"; },
       kService, errSecureNotSystem},
      {"own token unreadable", [&](auto& t) { t.processes[0].open_error = denied; }, kService,
       errSecureNotSystem},
      {"parent 0", [](auto&) {}, 0, errParentSession},
      {"parent in session 1", [](auto& t) { t.processes[kService].token.session_id = 1; }, kService,
       errParentSession},
      {"parent unknown", [](auto&) {}, kService + 1, errParentSession},
      {"parent not openable", [&](auto& t) { t.processes[kService].open_error = denied; }, kService,
       denied},
      {"parent a user", [](auto& t) { t.processes[kService].token.user = "S-1-5-21-1-2-3-1001"; },
       kService, errParentIdentity},
      {"parent another program",
       [](auto& t) { t.processes[kService].image = "C:/Windows/System32/cmd.exe"; }, kService,
       errParentExecutable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case, so that one case's change cannot reach the next.
    platform::FakeTokens tokens;
    serviceAndHelper(tokens);
    c.change(tokens);
    ThisProcessAt self(kImage);
    base::Error err = ValidateSecureParent(tokens, self, c.parent);
    if (!c.expected) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(base::Is(err, c.expected)) << err.message();
    }
  }
}

TEST(SecureParentTest, AnUnknownOwnPathIsNotTheParentsExecutable) {
  platform::FakeTokens tokens;
  serviceAndHelper(tokens);
  // The ErrNotExist given here does not come back: a failure to read the own path becomes
  // errParentExecutable, while one for the parent's image would be returned as it is.
  ThisProcessAt self(base::Fail(platform::ErrNotExist));
  EXPECT_TRUE(base::Is(ValidateSecureParent(tokens, self, kService), errParentExecutable));
}

TEST(SecureParentTest, PathsDifferingOnlyInCaseAreOneFileOnlyOnWindows) {
#ifdef _WIN32
  EXPECT_TRUE(sameExecutablePath("C:/Program Files/Velisto/VLS-AGENT.EXE", kImage));
#else
  // Only the case differs, so this pair would be equal under the Windows comparison.
  EXPECT_FALSE(sameExecutablePath("/opt/velisto/VLS-AGENT", "/opt/velisto/vls-agent"));
  EXPECT_TRUE(sameExecutablePath("/opt/velisto/vls-agent", "/opt/velisto/vls-agent"));
#endif
}

#ifndef _WIN32
TEST(SecureParentTest, AProcessAsRootPassesAsItsOwnParent) {
  // For another user the first check would already fail with errSecureNotSystem, and the later
  // ones would not be reached.
  if (::geteuid() != 0) GTEST_SKIP() << "LocalSystem is root on Linux";
  platform::TempDirForTests dir;
  platform::System system = platform::NewLinuxSystem(dir.path());
  // The process's real id is not 0, so it passes the id check, and its user and image match by
  // construction.
  base::Error err =
      ValidateSecureParent(*system.tokens, *system.this_process, static_cast<uint32_t>(::getpid()));
  EXPECT_FALSE(err) << err.message();
  // The test's parent runs another program.
  EXPECT_TRUE(base::Is(ValidateSecureParent(*system.tokens, *system.this_process,
                                            static_cast<uint32_t>(::getppid())),
                       errParentExecutable));
}
#endif

}  // namespace
}  // namespace vls::session
