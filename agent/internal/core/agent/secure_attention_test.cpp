/*
 * Exercises the remote Ctrl+Alt+Del path against fakes: how the registry policy is classified,
 * when it is written, and which text each failure returns. The tests share a fixture whose `host_`
 * points at a fake registry, a fake SendSAS and fake Windows sessions; a test changes one of them,
 * calls `send()`, then reads the recorded sends, impersonations and log lines. Those records add
 * up within a test, so a table of cases either counts from a starting value or calls `reset()`.
 * The policy has to be set before `send()`, since an absent value is itself a case that writes to
 * the registry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_secure_attention.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::core {
namespace {

constexpr std::string_view kPolicyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr std::string_view kPolicyValue = "SoftwareSASGeneration";
constexpr std::string_view kEnabledLine =
    "Ctrl+Alt+Suppr à distance activé sur ce poste (stratégie SoftwareSASGeneration non "
    "configurée, réglée sur 3)";

// The members are public because the table lambdas reach them through a `SecureAttentionTest&`,
// which a TEST_F body, being a derived class, could not do with protected ones.
class SecureAttentionTest : public ::testing::Test {
 public:
  SecureAttentionTest() { reset(); }

  // A fresh machine: Marie at the console, no policy value, SendSAS there.
  void reset() {
    // The fakes are replaced before `host_` is wired again: it holds its own pointers, so skipping
    // an assignment would leave `send()` working on the previous case's objects. `log_` and
    // `captured_` are kept, so log lines survive a reset.
    fakes_ = testing::runnerFakes();
    registry_ = std::make_shared<platform::FakeRegistry>();
    attention_ = std::make_shared<platform::FakeSecureAttention>();
    host_.system = fakes_.system();
    host_.registry = registry_;
    host_.attention = attention_;
  }

  void setPolicy(const platform::Value& value) {
    auto key = registry_->CreateKey(platform::RootKey::kLocalMachine, kPolicyKey,
                                    platform::KeyAccess::kAllAccess);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetValue(kPolicyValue, value));
  }
  base::Result<platform::Value> policy() {
    auto key = registry_->OpenKey(platform::RootKey::kLocalMachine, kPolicyKey,
                                  platform::KeyAccess::kRead);
    if (!key) return base::Fail(key.error());
    return (*key)->GetValue(kPolicyValue);
  }
  base::Error send() { return sendSecureAttention(host_, log_, target_); }

  testing::runnerFakes fakes_;
  std::shared_ptr<platform::FakeRegistry> registry_ = std::make_shared<platform::FakeRegistry>();
  std::shared_ptr<platform::FakeSecureAttention> attention_ =
      std::make_shared<platform::FakeSecureAttention>();
  secureHost host_;
  secureTarget target_{testing::kMarieSession,
                       {testing::kMarieSession, testing::kMarieSid, testing::kMarieLogon},
                       false};
  std::shared_ptr<logging::testing::CapturedLog> captured_ =
      std::make_shared<logging::testing::CapturedLog>();
  logging::Logger log_ = logging::New(logging::Level::kInfo, {captured_});
};

TEST_F(SecureAttentionTest, ThePolicyValueIsClassifiedByTypeAndNumber) {
  struct Case {
    const char* name;
    base::Result<platform::Value> read;
    sasPolicy expected;
  };
  // Only the DWORDs 1 and 3 allow: 2 and 4 show that being non-zero is not enough, and the QWORD
  // and string rows that a right number of the wrong type is refused. Of the two errors, only
  // ErrNotExist counts as nobody having chosen.
  const Case cases[] = {
      {"absent", base::Fail(platform::ErrNotExist), sasPolicy::kNotConfigured},
      {"0", platform::Value::Dword(0), sasPolicy::kForbidden},
      {"1", platform::Value::Dword(1), sasPolicy::kAllowed},
      {"2", platform::Value::Dword(2), sasPolicy::kForbidden},
      {"3", platform::Value::Dword(3), sasPolicy::kAllowed},
      {"4", platform::Value::Dword(4), sasPolicy::kForbidden},
      {"QWORD 1", platform::Value::Qword(1), sasPolicy::kForbidden},
      {"string 1", platform::Value::String("1"), sasPolicy::kForbidden},
      {"access denied", base::Fail(platform::ErrAccessDenied), sasPolicy::kForbidden},
  };
  for (const Case& c : cases) EXPECT_EQ(classifySASPolicy(c.read), c.expected) << c.name;
}

TEST_F(SecureAttentionTest, AKeyThatCannotBeOpenedForbidsAndAMissingOneIsNotConfigured) {
  EXPECT_EQ(readSASPolicy(*registry_), sasPolicy::kNotConfigured);
  // The key is still missing, but opening it now fails with another error, so the policy can no
  // longer be known and the request is refused although SendSAS is there.
  registry_->FailOn(platform::FakeRegistry::Op::kOpenKey, platform::RootKey::kLocalMachine,
                    kPolicyKey, platform::ErrAccessDenied);
  EXPECT_EQ(readSASPolicy(*registry_), sasPolicy::kForbidden);
  EXPECT_FALSE(sasAllowed(host_));
}

TEST_F(SecureAttentionTest, AnAbsentPolicyIsSetToThreeOnceAndLoggedOnce) {
  EXPECT_TRUE(sasAllowed(host_));
  ASSERT_FALSE(send());
  EXPECT_EQ(policy().value(), platform::Value::Dword(3));
  // The first call wrote 3, so this one reads an allowed policy and has nothing to write or log:
  // two sends, one line.
  ASSERT_FALSE(send());
  EXPECT_EQ(captured_->With(kEnabledLine).size(), 1u);
  EXPECT_EQ(attention_->Sends().size(), 2u);
}

TEST_F(SecureAttentionTest, ThePolicyDecidesWhetherItIsSent) {
  struct Case {
    const char* name;
    platform::Value value;
    bool sent;
  };
  const Case cases[] = {
      {"0", platform::Value::Dword(0), false},
      {"2", platform::Value::Dword(2), false},
      {"1", platform::Value::Dword(1), true},
      {"3", platform::Value::Dword(3), true},
      {"QWORD 3", platform::Value::Qword(3), false},
      {"string", platform::Value::String("3"), false},
  };
  for (const Case& c : cases) {
    setPolicy(c.value);
    // The fixture is not reset between rows, so sends add up: the row "1" goes from 0 to 1, "3"
    // from 1 to 2, and the last two stay at 2.
    const size_t before = attention_->Sends().size();
    base::Error err = send();
    EXPECT_EQ(!err, c.sent) << c.name;
    if (!c.sent) {
      EXPECT_EQ(err.message(), kTextSASForbidden) << c.name;
    }
    EXPECT_EQ(attention_->Sends().size(), before + (c.sent ? 1 : 0)) << c.name;
    EXPECT_EQ(sasAllowed(host_), c.sent) << c.name;
    EXPECT_EQ(policy().value(), c.value) << c.name;  // never rewritten
  }
  // Every row found a value already there, so the step that writes 3 and logs it was never taken.
  EXPECT_TRUE(captured_->With(kEnabledLine).empty());
}

TEST_F(SecureAttentionTest, EachFailureHasItsText) {
  struct Case {
    const char* name;
    std::function<void(SecureAttentionTest&)> arrange;
    const char* error;
  };
  const Case cases[] = {
      {"no SendSAS", [](SecureAttentionTest& t) { t.attention_->available = false; },
       kTextSASMissing},
      {"the user logged on again",
       [](SecureAttentionTest& t) {
         // Same session and same user, but another logon id than the target's: the session number
         // alone does not tell who is logged on.
         t.fakes_.tokens->sessions[testing::kMarieSession].statistics.authentication_id = 8;
       },
       kTextSessionChanged},
      {"the console moved", [](SecureAttentionTest& t) { t.fakes_.sessions->SetConsole(5); },
       kTextSessionChanged},
      {"impersonation refused",
       [](SecureAttentionTest& t) {
         t.fakes_.tokens->impersonate_error = platform::ErrAccessDenied;
       },
       kTextCannotTarget},
      {"revert failing",
       [](SecureAttentionTest& t) { t.fakes_.tokens->revert_error = platform::ErrAccessDenied; },
       kTextCannotRevert},
  };
  for (const Case& c : cases) {
    reset();
    // Set after the reset, which empties the registry, and before `arrange`; with the policy
    // allowing, the failure can only come from the row's own change.
    setPolicy(platform::Value::Dword(1));
    c.arrange(*this);
    base::Error err = send();
    EXPECT_EQ(err.message(), c.error) << c.name;
    // Whatever happened on the impersonating thread, this one acts as the service.
    EXPECT_EQ(platform::FakeTokens::ThreadUser(), "") << c.name;
  }
}

TEST_F(SecureAttentionTest, AThreadThatCannotRevertIsNeverUsedAgain) {
  setPolicy(platform::Value::Dword(1));
  fakes_.tokens->revert_error = platform::ErrAccessDenied;
  EXPECT_EQ(send().message(), kTextCannotRevert);
  // The SAS went out as Marie before the revert failed; the next one impersonates afresh on a
  // thread of its own, so it never runs in a context left behind.
  fakes_.tokens->revert_error = {};
  ASSERT_FALSE(send());
  ASSERT_EQ(attention_->Sends().size(), 2u);
  EXPECT_EQ(attention_->Sends()[1].caller, testing::kMarieSid);
  EXPECT_EQ(fakes_.tokens->Impersonations(), 2);
  EXPECT_EQ(fakes_.tokens->FailedReverts(), 1);
  EXPECT_EQ(platform::FakeTokens::ThreadUser(), "");
}

TEST_F(SecureAttentionTest, TheLogonScreenIsSentAsTheService) {
  setPolicy(platform::Value::Dword(3));
  fakes_.sessions->SetConsole(3);
  fakes_.sessions->Set(3, {"", ""});
  // A logon-screen target carries an empty identity, so there is no user to impersonate; it holds
  // only while session 3 has none.
  secureTarget logon{3, {}, true};
  ASSERT_FALSE(sendSecureAttention(host_, log_, logon));
  ASSERT_EQ(attention_->Sends().size(), 1u);
  EXPECT_EQ(attention_->Sends()[0].caller, "");
  EXPECT_EQ(fakes_.tokens->Impersonations(), 0);
  // Somebody logged on meanwhile.
  fakes_.sessions->Set(3, {"Marie", "CORP"});
  EXPECT_EQ(sendSecureAttention(host_, log_, logon).message(), kTextSessionChanged);
}

}  // namespace
}  // namespace vls::core
