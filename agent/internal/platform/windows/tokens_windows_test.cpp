#include "agent/internal/platform/windows/tokens_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

TEST(WindowsTokensTest, AccountsAreLookedUpByTheirSid) {
  auto tokens = NewWindowsTokens();
  auto system = tokens->LookupAccount("S-1-5-18");
  ASSERT_TRUE(system) << system.error().message();
  EXPECT_EQ(system->user, "SYSTEM");

  // This process's own user is known by its name.
  auto own = tokens->ProcessToken(0);
  ASSERT_TRUE(own) << own.error().message();
  auto sid = (*own)->User();
  ASSERT_TRUE(sid) << sid.error().message();
  auto account = tokens->LookupAccount(*sid);
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_FALSE(account->user.empty());

  auto junk = tokens->LookupAccount("marie");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(base::Is(junk.error(), ErrInvalidParameter)) << junk.error().message();
  auto unknown = tokens->LookupAccount("S-1-5-21-1111111111-2222222222-3333333333-4444");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(CodeOf(unknown.error()), kErrorNoneMapped) << unknown.error().message();
}

}  // namespace
}  // namespace vls::platform
