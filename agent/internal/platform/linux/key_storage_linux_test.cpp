// The check of a signature uses the plain EC_KEY calls, simplest for a raw point.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "agent/internal/platform/linux/key_storage_linux.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "agent/internal/platform/suites/key_storage_suite.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

bool VerifyWithOpenssl(std::span<const uint8_t> blob, std::span<const uint8_t> digest,
                       std::span<const uint8_t> sig) {
  if (blob.size() < 72 || sig.size() != 64) return false;
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* x = BN_bin2bn(blob.data() + 8, 32, nullptr);
  BIGNUM* y = BN_bin2bn(blob.data() + 40, 32, nullptr);
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  bool ok = EC_KEY_set_public_key_affine_coordinates(ec, x, y) == 1 &&
            ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), s, ec) == 1;
  ECDSA_SIG_free(s);
  BN_free(x);
  BN_free(y);
  EC_KEY_free(ec);
  return ok;
}

INSTANTIATE_TEST_SUITE_P(Linux, KeyStorageSuite,
                         ::testing::Values(KeyStorageBackend{"Linux", NewLinuxKeyStorage,
                                                             VerifyWithOpenssl}));

class KeyStorageLinuxTest : public ::testing::Test {
 protected:
  NcryptHandle OpenProvider(std::string_view name) {
    NcryptHandle provider = 0;
    EXPECT_EQ(storage_->OpenStorageProvider(&provider, name, 0), kStatusSuccess);
    return provider;
  }

  TempDirForTests temp_;
  std::shared_ptr<KeyStorage> storage_ = NewLinuxKeyStorage(temp_.path());
};

TEST_F(KeyStorageLinuxTest, CreatedKeyIsPersistedPrivately) {
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = 0;
  ASSERT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256,
                                         "VelistoAgent-0011223344556677", 0,
                                         kOverwriteKeyFlag | kMachineKeyFlag),
            kStatusSuccess);
  ASSERT_EQ(storage_->FinalizeKey(key, kSilentFlag), kStatusSuccess);

  fs::path file = temp_.path() / "keys/software/machine/VelistoAgent-0011223344556677.pem";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyStorageLinuxTest, StatusCodesOfTheStandIn) {
  NcryptHandle provider = 0;
  {
    fs::create_directories(TpmAbsentMarker(temp_.path()).parent_path());
    std::ofstream marker(TpmAbsentMarker(temp_.path()));
  }
  EXPECT_EQ(storage_->OpenStorageProvider(&provider, kPlatformCryptoProvider, 0),
            kNteDeviceNotFound);

  provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = 0;
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, "../evil", 0, 0),
            kNteInvalidParameter);
}

}  // namespace
}  // namespace vls::platform
