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
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/tpm_keys_linux.hpp"
#include "agent/internal/platform/suites/key_storage_suite.hpp"
#include "agent/internal/platform/swtpm_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Rebuilds the public key from an exported blob and checks a raw signature against it,
// independently of the storage under test. The blob is 72 bytes: 8 of header, the X coordinate at
// offsets 8 to 39 and Y at 40 to 71. The signature is r in its first 32 bytes and s in the other
// 32, not DER.
bool VerifyWithOpenssl(std::span<const uint8_t> blob, std::span<const uint8_t> digest,
                       std::span<const uint8_t> sig) {
  // This check has to precede the fixed offsets below, which would otherwise read past the end of
  // a short span.
  if (blob.size() < 72 || sig.size() != 64) return false;
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* x = BN_bin2bn(blob.data() + 8, 32, nullptr);
  BIGNUM* y = BN_bin2bn(blob.data() + 40, 32, nullptr);
  ECDSA_SIG* s = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of r and s, so freeing the signature frees them too. x and y
  // are only read when the key is set and are freed separately.
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  // Setting the coordinates fails for a point that is not on the curve, and then nothing is
  // verified. ECDSA_do_verify gives 1 for a match, 0 for a mismatch and -1 for an error, so
  // comparing with 1 makes an error count as a refusal.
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
  // A failed open is recorded but does not stop the test; the caller then goes on with whatever
  // handle was left, 0 if the call did not set one.
  NcryptHandle OpenProvider(std::string_view name) {
    NcryptHandle provider = 0;
    EXPECT_EQ(storage_->OpenStorageProvider(&provider, name, 0), kStatusSuccess);
    return provider;
  }

  // Declared before storage_, whose initializer asks for its path; it is also destroyed after
  // storage_, so the folder outlives the storage that uses it.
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
  // The file is looked for only after the key is finalized, since a created key is not complete
  // until then.
  ASSERT_EQ(storage_->FinalizeKey(key, kSilentFlag), kStatusSuccess);

  fs::path file = temp_.path() / "keys/software/machine/VelistoAgent-0011223344556677.pem";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Equality with 0600 fails on a
  // stray group or other bit as well as on a missing owner bit.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeyStorageLinuxTest, StatusCodesOfTheStandIn) {
  NcryptHandle provider = 0;
  {
    // An output stream does not create folders, so the marker's parent is made first. The block
    // closes the stream before the provider is opened.
    fs::create_directories(TpmAbsentMarker(temp_.path()).parent_path());
    std::ofstream marker(TpmAbsentMarker(temp_.path()));
  }
  EXPECT_EQ(storage_->OpenStorageProvider(&provider, kPlatformCryptoProvider, 0),
            kNteDeviceNotFound);

  provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = 0;
  // This name breaks the naming rule twice: it starts with a dot and contains a slash.
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, "../evil", 0, 0),
            kNteInvalidParameter);
}

// Reads the file byte for byte. A file that cannot be opened gives an empty string, which then
// fails the caller's comparison.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The key storage's TPM provider against a software TPM that the test starts, named as the
// agent's environment names it.
class KeyStorageTpmTest : public KeyStorageLinuxTest {
 protected:
  // A storage whose TPM provider reaches `tpm`, made while the variable names it.
  std::shared_ptr<KeyStorage> StorageWith(const SwtpmForTests& tpm) {
    // Lives until the function returns, so both the construction of the storage and the opening of
    // its provider happen with the TPM named.
    base::ScopedEnv named(std::string(kTpmTctiVariable), tpm.Tcti());
    std::shared_ptr<KeyStorage> storage = NewLinuxKeyStorage(temp_.path());
    NcryptHandle provider = 0;
    EXPECT_EQ(storage->OpenStorageProvider(&provider, kPlatformCryptoProvider, 0), kStatusSuccess);
    // Keyed by the raw address, so an entry is meaningful only while its storage lives. If a later
    // storage gets the same address, this assignment replaces the old handle.
    providers_[storage.get()] = provider;
    return storage;
  }
  NcryptHandle TpmProvider(const std::shared_ptr<KeyStorage>& storage) {
    return providers_[storage.get()];
  }
  // The overwrite flag lets a test create the key again under the same name. The fixed name and
  // the machine flag put a TPM key at key_file_.
  NcryptHandle CreateMachineKey(KeyStorage& storage, NcryptHandle provider) {
    NcryptHandle key = 0;
    EXPECT_EQ(storage.CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, kName, 0,
                                         kOverwriteKeyFlag | kMachineKeyFlag),
              kStatusSuccess);
    EXPECT_EQ(storage.FinalizeKey(key, kSilentFlag), kStatusSuccess);
    return key;
  }
  static std::vector<uint8_t> Export(KeyStorage& storage, NcryptHandle key) {
    // 72 bytes hold the 8-byte header and two 32-byte coordinates of a P-256 point.
    std::vector<uint8_t> blob(72);
    uint32_t size = 0;
    EXPECT_EQ(storage.ExportKey(key, kBlobEccPublic, blob, &size, 0), kStatusSuccess);
    return blob;
  }
  // Digests of every size a caller may give: each signature verifies with the exported point.
  static void ExpectSignaturesVerify(KeyStorage& storage, NcryptHandle key) {
    std::vector<uint8_t> blob = Export(storage, key);
    // The sizes lie below, at and above the 32 bytes of the P-256 order. ECDSA uses the leftmost
    // 256 bits of a longer digest, so 48 and 64 exercise the truncation, and 1, 20 and 31 the
    // short case.
    for (size_t size : {1u, 20u, 31u, 32u, 48u, 64u}) {
      SCOPED_TRACE(size);
      std::vector<uint8_t> digest(size);
      for (size_t i = 0; i < size; ++i) digest[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
      std::array<uint8_t, 64> sig{};
      uint32_t written = 0;
      ASSERT_EQ(storage.SignHash(key, digest, sig, &written, 0), kStatusSuccess);
      EXPECT_EQ(written, 64u);
      EXPECT_TRUE(VerifyWithOpenssl(blob, digest, sig));
      // The changed bit is in the first byte because that byte counts at each size. In a 64-byte
      // digest a change in the last byte would be cut off and the signature would still verify.
      digest.front() ^= 1;
      EXPECT_FALSE(VerifyWithOpenssl(blob, digest, sig));
    }
  }

  static constexpr const char* kName = "VelistoAgent-0011223344556677";
  const fs::path key_file_ = temp_.path() / "keys/tpm/machine/VelistoAgent-0011223344556677.pem";
  std::map<KeyStorage*, NcryptHandle> providers_;
};

TEST_F(KeyStorageTpmTest, KeyIsMadeInTheTpmSignsThroughItAndOpensAgainAfterARestart) {
  // Kept outside the block so that the public key from before the restart can be compared with the
  // one read after it.
  std::vector<uint8_t> blob;
  {
    // The block ends this TPM before the second one starts on the same state folder. The storage
    // is declared after the TPM and so is released first.
    SwtpmForTests tpm(temp_.path() / "tpm");
    ASSERT_TRUE(tpm.Ready());
    std::shared_ptr<KeyStorage> storage = StorageWith(tpm);
    NcryptHandle key = CreateMachineKey(*storage, TpmProvider(storage));
    blob = Export(*storage, key);
    ExpectSignaturesVerify(*storage, key);
  }
  // What is kept is the key as the TPM wrapped it, readable by this user only.
  EXPECT_EQ(ReadAll(key_file_).rfind("-----BEGIN TSS2 PRIVATE KEY-----\n", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(key_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The machine starts again: the same TPM, a new storage.
  SwtpmForTests tpm(temp_.path() / "tpm");
  ASSERT_TRUE(tpm.Ready());
  std::shared_ptr<KeyStorage> storage = StorageWith(tpm);
  NcryptHandle key = 0;
  ASSERT_EQ(storage->OpenKey(TpmProvider(storage), &key, kName, 0, kSilentFlag | kMachineKeyFlag),
            kStatusSuccess);
  // An equal public point shows that the reopened key is the same key and not a new one under the
  // old name.
  EXPECT_EQ(Export(*storage, key), blob);
  ExpectSignaturesVerify(*storage, key);

  EXPECT_EQ(storage->DeleteKey(key, 0), kStatusSuccess);
  EXPECT_FALSE(fs::exists(key_file_));
  EXPECT_EQ(storage->OpenKey(TpmProvider(storage), &key, kName, 0, kSilentFlag | kMachineKeyFlag),
            kNteBadKeyset);
}

// The file alone is no key: another TPM cannot use it, and a plain key file where a TPM key's
// belongs is refused rather than used from this process's memory.
TEST_F(KeyStorageTpmTest, KeyFileIsOfNoUseWithoutItsTpm) {
  struct Case {
    const char* what;
    bool from_another_tpm;
  };
  // The order of the cases matters: the first leaves a key file behind, which the second replaces.
  for (const Case& c : {Case{"a key of another TPM", true}, Case{"a plain key file", false}}) {
    SCOPED_TRACE(c.what);
    if (c.from_another_tpm) {
      SwtpmForTests other(temp_.path() / "other-tpm");
      ASSERT_TRUE(other.Ready());
      std::shared_ptr<KeyStorage> storage = StorageWith(other);
      // FreeObject gives up the handle but leaves the persisted file, which the check after the
      // branches relies on.
      storage->FreeObject(CreateMachineKey(*storage, TpmProvider(storage)));
    } else {
      // A software key, put where the TPM provider keeps its keys.
      NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
      storage_->FreeObject(CreateMachineKey(*storage_, provider));
      fs::create_directories(key_file_.parent_path());
      // Without overwrite_existing the copy would fail on the file left by the first case.
      fs::copy_file(temp_.path() / "keys/software/machine/VelistoAgent-0011223344556677.pem",
                    key_file_, fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(fs::exists(key_file_));

    SwtpmForTests tpm(temp_.path() / "tpm");
    ASSERT_TRUE(tpm.Ready());
    std::shared_ptr<KeyStorage> storage = StorageWith(tpm);
    NcryptHandle key = 0;
    EXPECT_EQ(storage->OpenKey(TpmProvider(storage), &key, kName, 0, kSilentFlag | kMachineKeyFlag),
              kNteBadData);
    // A refused open must leave the caller's handle at zero, so that it cannot be mistaken for an
    // opened key.
    EXPECT_EQ(key, 0u);
  }
}

// Without a TPM to reach, the TPM provider is absent, as on a PC without one, and the software
// provider serves.
TEST_F(KeyStorageLinuxTest, TpmProviderIsAbsentWithoutAReachableTpm) {
  struct Case {
    const char* what;
    std::optional<std::string> tcti;
  };
  // An unset variable, an empty one and one that names a dead socket must all end in the same
  // status, so a caller need not tell them apart.
  const Case cases[] = {
      {"no TPM named", std::nullopt},
      {"an empty name", ""},
      {"a socket nobody listens on", "swtpm:path=" + (temp_.path() / "nobody.sock").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::ScopedEnv named(std::string(kTpmTctiVariable), c.tcti);
    std::shared_ptr<KeyStorage> storage = NewLinuxKeyStorage(temp_.path());
    NcryptHandle provider = 0;
    EXPECT_EQ(storage->OpenStorageProvider(&provider, kPlatformCryptoProvider, 0),
              kNteDeviceNotFound);
    // The same storage object is used again, which shows that a failed TPM open does not spoil it
    // for the software provider.
    EXPECT_EQ(storage->OpenStorageProvider(&provider, kSoftwareKeyStorageProvider, 0),
              kStatusSuccess);
  }
}

}  // namespace
}  // namespace vls::platform
