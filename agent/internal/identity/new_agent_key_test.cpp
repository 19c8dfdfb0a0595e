#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string_view>

#include "agent/internal/identity/failing_storage_for_tests.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/swtpm_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::identity {
namespace {

#ifndef _WIN32
// "VelistoAgent-" and 16 lower-case hexadecimal digits.
bool IsFreshAgentKeyName(std::string_view name) {
  constexpr std::string_view kPrefix = "VelistoAgent-";
  if (name.size() != kPrefix.size() + 16 || !name.starts_with(kPrefix)) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
#endif

namespace pl = platform;
using ::testing::HasSubstr;

class NewAgentKeyTest : public ::testing::Test {
 protected:
  pl::TempDirForTests temp_;
  std::shared_ptr<pl::KeyStorage> storage_ = pl::NewKeyStorageForTests(temp_.path());
  std::shared_ptr<logging::testing::CapturedLog> lines_ =
      std::make_shared<logging::testing::CapturedLog>();
  logging::Logger log_ = logging::New(logging::Level::kInfo, lines_);
};

TEST_F(NewAgentKeyTest, TpmKeyWhenTheTpmIsThere) {
#ifdef _WIN32
  GTEST_SKIP() << "the key storage of Windows tests has no TPM";
#else
  pl::SwtpmForTests tpm(temp_.path() / "tpm");
  ASSERT_TRUE(tpm.Ready());
  base::ScopedEnv named("TPM2OPENSSL_TCTI", tpm.Tcti());
  auto key = NewAgentKey(storage_, true, log_);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ((*key)->Provider(), "Microsoft Platform Crypto Provider");
  EXPECT_TRUE(IsFreshAgentKeyName((*key)->Name())) << (*key)->Name();
  EXPECT_TRUE((*key)->Machine());
  EXPECT_THAT(lines_->Text(), HasSubstr("\"msg\":\"clé agent créée dans le TPM\",\"key_name\":\"" +
                                        (*key)->Name() + "\""));
  auto again = NewAgentKey(storage_, true, log_);
  ASSERT_TRUE(again);
  EXPECT_NE((*again)->Name(), (*key)->Name());
  EXPECT_EQ((*again)->Provider(), "Microsoft Platform Crypto Provider");
#endif
}

// No TPM named, as on a PC without one; a TPM made absent, as the platform's tests do.
class NewAgentKeyWithoutTpmTest : public NewAgentKeyTest,
                                  public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(NothingNamedOrMarkedAbsent, NewAgentKeyWithoutTpmTest,
                         ::testing::Values(false, true));

TEST_P(NewAgentKeyWithoutTpmTest, SoftwareKeyUnderTheSameName) {
  base::ScopedEnv nothing_named("TPM2OPENSSL_TCTI", std::nullopt);
  if (GetParam()) pl::WriteFileForTests(pl::TpmAbsentMarkerForTests(temp_.path()), "\n");
  auto key = NewAgentKey(storage_, false, log_);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ((*key)->Provider(), "Microsoft Software Key Storage Provider");
  EXPECT_EQ(StorageOf((*key)->Provider()), "SOFTWARE_KSP");
  std::string text = lines_->Text();
  EXPECT_THAT(text, HasSubstr("\"level\":\"WARN\",\"msg\":\"TPM indisponible, repli sur le "
                              "fournisseur logiciel (clé non exportable)\",\"err\":"
                              "\"NCryptOpenStorageProvider: SECURITY_STATUS 0x80090035\""));
  EXPECT_THAT(text, HasSubstr("\"msg\":\"clé agent créée (fournisseur logiciel)\",\"key_name\":\"" +
                              (*key)->Name() + "\""));
  EXPECT_TRUE(OpenKey(storage_, "Microsoft Software Key Storage Provider", (*key)->Name(), false));
}

TEST_F(NewAgentKeyTest, SoftwareFailureIsWrapped) {
  pl::WriteFileForTests(pl::TpmAbsentMarkerForTests(temp_.path()), "\n");
  // The store's folder cannot be made: a file stands where the software provider's folder goes.
  std::ofstream(temp_.path() / "keys" / "software") << "x";
  auto key = NewAgentKey(storage_, false, log_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "création de la clé agent: NCryptFinalizeKey: SECURITY_STATUS 0x80090020");
  EXPECT_NE(base::As<SecurityStatusError>(key.error()), nullptr);
}

TEST(IsAgentKeyNameTest, OnlyTheNamesNewAgentKeyGives) {
  EXPECT_TRUE(IsAgentKeyName("VelistoAgent-0123456789abcdef"));
  for (const char* name : {"VelistoAgent-0123456789ABCDEF", "VelistoAgent-0123456789abcde",
                           "VelistoAgent-0123456789abcdef0", "velistoagent-0123456789abcdef",
                           "VelistoAgent-0123456789abcdeg", "Other-0123456789abcdef", ""}) {
    EXPECT_FALSE(IsAgentKeyName(name)) << name;
  }
}

// Only the agent's keys of the store asked go, the kept one stays; a listing that fails removes
// nothing.
TEST_F(NewAgentKeyTest, StrayAgentKeysOfOneStoreGo) {
  auto make = [&](std::string_view provider, const std::string& name, bool machine) {
    auto key = CreateKey(storage_, provider, name, machine);
    ASSERT_TRUE(key) << name;
    (*key)->Close();
  };
  auto exists = [&](std::string_view provider, const std::string& name, bool machine) {
    return OpenKey(storage_, provider, name, machine).has_value();
  };
  const std::string_view kSoftware = pl::kSoftwareKeyStorageProvider;
  const std::string kept = "VelistoAgent-1111111111111111";
  const std::string stray = "VelistoAgent-2222222222222222";
  make(kSoftware, kept, false);
  make(kSoftware, stray, false);
  make(kSoftware, "Other-2222222222222222", false);
  make(kSoftware, stray, true);

  auto failing = std::make_shared<testing::FailingStorage>(storage_);
  failing->fail_on = "enum_keys";
  RemoveStrayAgentKeys(failing, false, kept, log_);
  EXPECT_TRUE(exists(kSoftware, stray, false));
  EXPECT_THAT(lines_->Text(), HasSubstr("liste des clés impossible"));

  RemoveStrayAgentKeys(storage_, false, kept, log_);
  EXPECT_TRUE(exists(kSoftware, kept, false));
  EXPECT_FALSE(exists(kSoftware, stray, false));
  EXPECT_TRUE(exists(kSoftware, "Other-2222222222222222", false));
  EXPECT_TRUE(exists(kSoftware, stray, true));  // the machine's store was not asked
  EXPECT_THAT(
      lines_->Text(),
      HasSubstr("\"msg\":\"clé agent orpheline supprimée\",\"key_name\":\"" + stray + "\""));
}

}  // namespace
}  // namespace vls::identity
