// The check of a signature uses the plain EC_KEY calls, simplest for a raw point.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "agent/internal/platform/linux/key_storage_linux.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <vector>

#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

class KeyStorageLinuxTest : public ::testing::Test {
 protected:
  NcryptHandle OpenProvider(std::string_view name) {
    NcryptHandle provider = 0;
    EXPECT_EQ(storage_->OpenStorageProvider(&provider, name, 0), kStatusSuccess);
    return provider;
  }
  NcryptHandle CreateFinalized(NcryptHandle provider, std::string_view name, uint32_t flags) {
    NcryptHandle key = 0;
    EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, name, 0,
                                           kOverwriteKeyFlag | flags),
              kStatusSuccess);
    EXPECT_EQ(storage_->FinalizeKey(key, kSilentFlag), kStatusSuccess);
    return key;
  }
  std::vector<uint8_t> Export(NcryptHandle key) {
    uint32_t size = 0;
    EXPECT_EQ(storage_->ExportKey(key, kBlobEccPublic, {}, &size, 0), kStatusSuccess);
    std::vector<uint8_t> blob(size);
    EXPECT_EQ(storage_->ExportKey(key, kBlobEccPublic, blob, &size, 0), kStatusSuccess);
    return blob;
  }

  TempDirForTests temp_;
  std::shared_ptr<KeyStorage> storage_ = NewLinuxKeyStorage(temp_.path());
};

TEST_F(KeyStorageLinuxTest, CreatedKeyIsPersistedPrivatelyAndOpensAgain) {
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = CreateFinalized(provider, "VelistoAgent-0011223344556677", kMachineKeyFlag);
  std::vector<uint8_t> blob = Export(key);
  ASSERT_EQ(blob.size(), 72u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "ECS1");
  EXPECT_EQ(blob[4], 32);

  fs::path file = temp_.path() / "keys/software/machine/VelistoAgent-0011223344556677.pem";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(storage_->FreeObject(key), kStatusSuccess);
  NcryptHandle opened = 0;
  ASSERT_EQ(storage_->OpenKey(provider, &opened, "VelistoAgent-0011223344556677", 0,
                              kSilentFlag | kMachineKeyFlag),
            kStatusSuccess);
  EXPECT_EQ(Export(opened), blob);
  // The user's store is another store.
  NcryptHandle user_key = 0;
  EXPECT_EQ(storage_->OpenKey(provider, &user_key, "VelistoAgent-0011223344556677", 0, kSilentFlag),
            kNteBadKeyset);
}

TEST_F(KeyStorageLinuxTest, SignatureVerifiesWithTheExportedPoint) {
  NcryptHandle provider = OpenProvider(kPlatformCryptoProvider);
  NcryptHandle key = CreateFinalized(provider, "k1", 0);
  std::vector<uint8_t> blob = Export(key);
  std::array<uint8_t, 32> digest{};
  digest.fill(0x5A);
  uint32_t size = 0;
  ASSERT_EQ(storage_->SignHash(key, digest, {}, &size, 0), kStatusSuccess);
  ASSERT_EQ(size, 64u);
  std::array<uint8_t, 64> sig{};
  ASSERT_EQ(storage_->SignHash(key, digest, sig, &size, 0), kStatusSuccess);

  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* x = BN_bin2bn(blob.data() + 8, 32, nullptr);
  BIGNUM* y = BN_bin2bn(blob.data() + 40, 32, nullptr);
  ASSERT_EQ(EC_KEY_set_public_key_affine_coordinates(ec, x, y), 1);
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  EXPECT_EQ(ECDSA_do_verify(digest.data(), digest.size(), s, ec), 1);
  ECDSA_SIG_free(s);
  BN_free(x);
  BN_free(y);
  EC_KEY_free(ec);
}

TEST_F(KeyStorageLinuxTest, StatusCodes) {
  NcryptHandle provider = 0;
  EXPECT_EQ(storage_->OpenStorageProvider(&provider, "Nope", 0), kNteProvDllNotFound);
  {
    fs::create_directories(TpmAbsentMarker(temp_.path()).parent_path());
    std::ofstream marker(TpmAbsentMarker(temp_.path()));
  }
  EXPECT_EQ(storage_->OpenStorageProvider(&provider, kPlatformCryptoProvider, 0),
            kNteDeviceNotFound);

  provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = 0;
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, "RSA", "k", 0, 0), kNteNotSupported);
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, "../evil", 0, 0),
            kNteInvalidParameter);
  key = CreateFinalized(provider, "k", 0);
  NcryptHandle again = 0;
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &again, kAlgorithmEcdsaP256, "k", 0, 0),
            kNteExists);

  uint32_t size = 0;
  EXPECT_EQ(storage_->ExportKey(key, "ECCPRIVATEBLOB", {}, &size, 0), kNteNotSupported);
  EXPECT_EQ(storage_->ExportKey(0, kBlobEccPublic, {}, &size, 0), kNteInvalidHandle);

  EXPECT_EQ(storage_->DeleteKey(key, 0), kStatusSuccess);
  EXPECT_EQ(storage_->FreeObject(key), kNteInvalidHandle);  // freed by the deletion
  NcryptHandle opened = 0;
  EXPECT_EQ(storage_->OpenKey(provider, &opened, "k", 0, kSilentFlag), kNteBadKeyset);
  EXPECT_EQ(storage_->FreeObject(provider), kStatusSuccess);
  EXPECT_EQ(storage_->OpenKey(provider, &opened, "k", 0, kSilentFlag), kNteInvalidHandle);
}

}  // namespace
}  // namespace vls::platform
