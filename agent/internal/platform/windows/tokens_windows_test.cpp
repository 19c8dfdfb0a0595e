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

// The identity of a token comes from two classes of fixed size: this process's token reads with
// exactly those sizes, and any other size reported is refused.
TEST(WindowsTokensTest, TheSessionAndStatisticsOfATokenHaveTheirFixedSizes) {
  auto own = NewWindowsTokens()->ProcessToken(0);
  ASSERT_TRUE(own) << own.error().message();
  auto session = (*own)->SessionId();
  EXPECT_TRUE(session) << session.error().message();
  auto statistics = (*own)->Statistics();
  // Read at its fixed size (wine leaves the logon id 0, so its value is not checked).
  ASSERT_TRUE(statistics) << statistics.error().message();

  EXPECT_FALSE(CheckTokenSessionIdSize(4));
  EXPECT_FALSE(CheckTokenStatisticsSize(56));
  for (DWORD size : {0u, 2u, 3u, 5u, 8u}) {
    base::Error err = CheckTokenSessionIdSize(size);
    EXPECT_TRUE(base::Is(err, ErrTokenSessionIdSize)) << size;
    EXPECT_EQ(err.message(), "taille d'identité Windows invalide");
  }
  for (DWORD size : {0u, 4u, 48u, 55u, 57u, 64u}) {
    base::Error err = CheckTokenStatisticsSize(size);
    EXPECT_TRUE(base::Is(err, ErrTokenStatisticsSize)) << size;
    EXPECT_EQ(err.message(), "taille du jeton Windows invalide");
  }
}

}  // namespace
}  // namespace vls::platform
