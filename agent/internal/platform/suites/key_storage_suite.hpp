// The cases every KeyStorage backend passes. A backend's test file includes this header and runs
// them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, KeyStorageSuite, Values(backend)).
//
// Keys are made under a name of the test's own and deleted at its end, so a run leaves nothing
// in the machine's key storage.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct KeyStorageBackend {
  std::string name;  // the instantiation's label
  // A new storage; a backend that keeps its keys in files puts them under `root`, a fresh folder.
  std::shared_ptr<KeyStorage> (*make)(const std::filesystem::path& root);
  // Whether `signature` (r then s) signs `digest` for the key of `public_blob` (ECCPUBLICBLOB),
  // checked by the platform's own cryptographic library rather than by the backend.
  bool (*verify)(std::span<const uint8_t> public_blob, std::span<const uint8_t> digest,
                 std::span<const uint8_t> signature);
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case's parameter through
// it; without it the struct would be dumped as raw bytes.
inline void PrintTo(const KeyStorageBackend& backend, std::ostream* out) { *out << backend.name; }

// Each case gets a fresh folder, storage and key name. SetUp probes whether the system keeps ECDSA
// P-256 keys at all, the cases that need one skip on persisted_keys_, and TearDown deletes
// whatever is stored under key_name_, so a case may stop at a failed ASSERT without cleaning up
// first.
class KeyStorageSuite : public ::testing::TestWithParam<KeyStorageBackend> {
 protected:
  static constexpr const char* kNoPersistedKeys =
      "this system's CNG refuses persisted ECDSA P-256 keys (NTE_NOT_SUPPORTED), as Wine's does";

  // Only kNteNotSupported counts as "no persisted keys". Any other failure of the probe leaves
  // persisted_keys_ true, so the cases run and report the error instead of being skipped.
  void SetUp() override {
    // A key created but not finalised is not persisted: the probe leaves nothing behind.
    NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
    // Zero stands for "no key": if creation is refused and sets no handle, there is nothing to
    // free below.
    NcryptHandle key = 0;
    persisted_keys_ = storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, key_name_,
                                                   0, 0) != kNteNotSupported;
    if (key != 0) storage_->FreeObject(key);
    storage_->FreeObject(provider);
  }

  // GoogleTest runs this after a skipped or failed case too, so it assumes nothing about how far
  // the case got: it looks for key_name_ in both providers and both stores, and a key that is not
  // there is passed over. A case that persists a key under another name has to delete it itself.
  void TearDown() override {
    if (!persisted_keys_) return;
    for (std::string_view provider_name : {kSoftwareKeyStorageProvider, kPlatformCryptoProvider}) {
      NcryptHandle provider = 0;
      // A machine without a usable TPM does not open the platform provider; no key can have been
      // left there.
      if (storage_->OpenStorageProvider(&provider, provider_name, 0) != kStatusSuccess) continue;
      // 0 selects the user's store, kMachineKeyFlag the machine's; the same name can exist in each
      // independently.
      for (uint32_t store : {0u, kMachineKeyFlag}) {
        NcryptHandle key = 0;
        if (storage_->OpenKey(provider, &key, key_name_, 0, kSilentFlag | store) ==
            kStatusSuccess) {
          // Deleting also frees the handle, so no FreeObject follows; a second release would
          // return kNteInvalidHandle.
          storage_->DeleteKey(key, 0);
        }
      }
      storage_->FreeObject(provider);
    }
  }

  // The check is an EXPECT because ASSERT macros only work in functions returning void. On failure
  // the case goes on with whatever handle the call left, 0 if it set none. The caller frees the
  // provider.
  NcryptHandle OpenProvider(std::string_view name) {
    NcryptHandle provider = 0;
    EXPECT_EQ(storage_->OpenStorageProvider(&provider, name, 0), kStatusSuccess);
    return provider;
  }
  // Creates and persists a key in one go. `flags` picks the store, and the overwrite flag replaces
  // a key that already has this name instead of failing with kNteExists. The caller releases the
  // handle, by FreeObject to keep the key or by DeleteKey to remove it.
  NcryptHandle CreateFinalized(NcryptHandle provider, std::string_view name, uint32_t flags) {
    NcryptHandle key = 0;
    EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, name, 0,
                                           kOverwriteKeyFlag | flags),
              kStatusSuccess);
    EXPECT_EQ(storage_->FinalizeKey(key, kSilentFlag), kStatusSuccess);
    return key;
  }
  // Works in two calls: an empty output only asks for the size, then the buffer of that size is
  // filled.
  std::vector<uint8_t> Export(NcryptHandle key) {
    uint32_t size = 0;
    EXPECT_EQ(storage_->ExportKey(key, kBlobEccPublic, {}, &size, 0), kStatusSuccess);
    std::vector<uint8_t> blob(size);
    EXPECT_EQ(storage_->ExportKey(key, kBlobEccPublic, blob, &size, 0), kStatusSuccess);
    return blob;
  }
  // A key of `provider` signs a digest; the signature verifies with the exported public blob.
  void ExpectSignatureVerifies(NcryptHandle provider) {
    NcryptHandle key = CreateFinalized(provider, key_name_, 0);
    std::vector<uint8_t> blob = Export(key);
    std::array<uint8_t, 32> digest{};
    digest.fill(0x5A);
    uint32_t size = 0;
    ASSERT_EQ(storage_->SignHash(key, digest, {}, &size, 0), kStatusSuccess);
    // A P-256 signature is r and s of 32 bytes each, 64 in all, with no DER wrapping, which is the
    // form `verify` takes.
    ASSERT_EQ(size, 64u);
    std::array<uint8_t, 64> sig{};
    ASSERT_EQ(storage_->SignHash(key, digest, sig, &size, 0), kStatusSuccess);
    EXPECT_TRUE(GetParam().verify(blob, digest, sig));
    // Flipping one bit (0x5A becomes 0x5B) must break the signature; this shows that `verify` does
    // not simply accept everything.
    std::array<uint8_t, 32> other_digest = digest;
    other_digest[0] ^= 1;
    EXPECT_FALSE(GetParam().verify(blob, other_digest, sig));
  }

  // The random part keeps runs that share the machine's key storage from opening, overwriting or
  // deleting each other's keys.
  static std::string RandomKeyName() { return "VlsAgentTest-" + RandomNameForTests(); }

  // Declared before storage_, whose initialiser uses its path: members are initialised in
  // declaration order and destroyed in reverse, so the folder also outlives the storage.
  TempDirForTests temp_;
  std::shared_ptr<KeyStorage> storage_ = GetParam().make(temp_.path());
  const std::string key_name_ = RandomKeyName();
  bool persisted_keys_ = false;
};

TEST_P(KeyStorageSuite, CreatedKeyOpensAgainWithItsPublicBlob) {
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = CreateFinalized(provider, key_name_, kMachineKeyFlag);
  std::vector<uint8_t> blob = Export(key);
  // 4 bytes of magic, 4 of coordinate length, then X and Y of 32 bytes each: 72.
  ASSERT_EQ(blob.size(), 72u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "ECS1");
  // The low byte of the little-endian coordinate length.
  EXPECT_EQ(blob[4], 32);

  // The handle is given up before the key is opened by name, so the second blob has to come from
  // the stored key and not from the handle that created it.
  EXPECT_EQ(storage_->FreeObject(key), kStatusSuccess);
  NcryptHandle opened = 0;
  ASSERT_EQ(storage_->OpenKey(provider, &opened, key_name_, 0, kSilentFlag | kMachineKeyFlag),
            kStatusSuccess);
  EXPECT_EQ(Export(opened), blob);
  // The user's store is another store.
  NcryptHandle user_key = 0;
  EXPECT_EQ(storage_->OpenKey(provider, &user_key, key_name_, 0, kSilentFlag), kNteBadKeyset);
}

TEST_P(KeyStorageSuite, SignatureVerifiesWithTheExportedPoint) {
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  ExpectSignatureVerifies(OpenProvider(kSoftwareKeyStorageProvider));
}

// The provider is opened before persisted_keys_ is looked at, so a machine without a TPM gives
// that as its reason for skipping. The probe behind persisted_keys_ used the software provider,
// not this one.
TEST_P(KeyStorageSuite, TpmKeySignatureVerifiesWhereThereIsATpm) {
  NcryptHandle provider = 0;
  SecurityStatus status = storage_->OpenStorageProvider(&provider, kPlatformCryptoProvider, 0);
  if (status == kNteDeviceNotFound) GTEST_SKIP() << "this machine has no usable TPM";
  ASSERT_EQ(status, kStatusSuccess);
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  ExpectSignatureVerifies(provider);
}

TEST_P(KeyStorageSuite, UnknownProviderIsNotFound) {
  NcryptHandle provider = 0;
  SecurityStatus status = storage_->OpenStorageProvider(&provider, "Nope", 0);
  if (status == kStatusSuccess) {
    storage_->FreeObject(provider);
    GTEST_SKIP() << "this system's CNG opens a provider of any name, as Wine's does";
  }
  EXPECT_EQ(status, kNteProvDllNotFound);
}

// Needs no persisted_keys_ check: each creation here is refused for its arguments, so these codes
// are tested even where the system keeps no P-256 keys.
TEST_P(KeyStorageSuite, StatusCodesWithoutAKey) {
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = 0;
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, "RSA", key_name_, 0, 0), kNteNotSupported);
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, key_name_, 2, 0),
            kNteBadFlags);
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, "", 0, 0),
            kNteInvalidParameter);
  NcryptHandle other = 0;
  EXPECT_EQ(storage_->OpenStorageProvider(&other, kSoftwareKeyStorageProvider, 1), kNteBadFlags);

  uint32_t size = 0;
  EXPECT_EQ(storage_->ExportKey(0, kBlobEccPublic, {}, &size, 0), kNteInvalidHandle);
  std::array<uint8_t, 32> digest{};
  EXPECT_EQ(storage_->SignHash(0, digest, {}, &size, 0), kNteInvalidHandle);
  // A provider handle is no key.
  EXPECT_EQ(storage_->ExportKey(provider, kBlobEccPublic, {}, &size, 0), kNteInvalidHandle);

  NcryptHandle opened = 0;
  // Once freed, the provider handle is refused everywhere, by a second FreeObject as well.
  EXPECT_EQ(storage_->FreeObject(provider), kStatusSuccess);
  EXPECT_EQ(storage_->OpenKey(provider, &opened, key_name_, 0, kSilentFlag), kNteInvalidHandle);
  EXPECT_EQ(storage_->FreeObject(provider), kNteInvalidHandle);
}

TEST_P(KeyStorageSuite, StatusCodesOfAKey) {
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = CreateFinalized(provider, key_name_, 0);
  NcryptHandle again = 0;
  // Without the overwrite flag that CreateFinalized passes, a taken name is an error and the
  // existing key stays.
  EXPECT_EQ(storage_->CreatePersistedKey(provider, &again, kAlgorithmEcdsaP256, key_name_, 0, 0),
            kNteExists);
  EXPECT_EQ(storage_->FinalizeKey(key, kSilentFlag), kNteBadKeyState);  // finalised already

  uint32_t size = 0;
  EXPECT_EQ(storage_->ExportKey(key, "ECCPRIVATEBLOB", {}, &size, 0), kNteNotSupported);
  // One byte longer than a SHA-512 digest, the longest of the SHA-2 family.
  std::array<uint8_t, 65> long_digest{};
  EXPECT_EQ(storage_->SignHash(key, long_digest, {}, &size, 0), kNteInvalidParameter);

  EXPECT_EQ(storage_->DeleteKey(key, 0), kStatusSuccess);
  EXPECT_EQ(storage_->FreeObject(key), kNteInvalidHandle);  // freed by the deletion
  NcryptHandle opened = 0;
  EXPECT_EQ(storage_->OpenKey(provider, &opened, key_name_, 0, kSilentFlag), kNteBadKeyset);
  EXPECT_EQ(storage_->FreeObject(provider), kStatusSuccess);
  // The same call gave kNteBadKeyset while the provider was open: the provider handle is checked
  // before the name is looked up.
  EXPECT_EQ(storage_->OpenKey(provider, &opened, key_name_, 0, kSilentFlag), kNteInvalidHandle);
}

TEST_P(KeyStorageSuite, EnumKeysNamesEachStoresPersistedKeys) {
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  // Counts only this case's name, since the real stores may hold keys of other programs. The
  // result is 0 or 1, and 2 would reveal a key listed twice.
  auto listed = [&](uint32_t store) {
    std::vector<std::string> names;
    EXPECT_EQ(storage_->EnumKeys(provider, &names, kSilentFlag | store), kStatusSuccess);
    return std::count(names.begin(), names.end(), key_name_);
  };
  EXPECT_EQ(listed(kMachineKeyFlag), 0);
  NcryptHandle key = CreateFinalized(provider, key_name_, kMachineKeyFlag);
  EXPECT_EQ(listed(kMachineKeyFlag), 1);
  EXPECT_EQ(listed(0), 0);
  // A key still waiting for FinalizeKey must not be listed. It has its own name because key_name_
  // is already taken in this store, and it is freed, not deleted, as nothing was persisted.
  NcryptHandle pending = 0;
  const std::string unfinalised = RandomKeyName();
  ASSERT_EQ(storage_->CreatePersistedKey(provider, &pending, kAlgorithmEcdsaP256, unfinalised, 0,
                                         kMachineKeyFlag),
            kStatusSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(storage_->EnumKeys(provider, &names, kMachineKeyFlag), kStatusSuccess);
  EXPECT_EQ(std::count(names.begin(), names.end(), unfinalised), 0);
  EXPECT_EQ(storage_->FreeObject(pending), kStatusSuccess);
  EXPECT_EQ(storage_->DeleteKey(key, 0), kStatusSuccess);
  EXPECT_EQ(listed(kMachineKeyFlag), 0);
  EXPECT_EQ(storage_->EnumKeys(provider, &names, 0x1000), kNteBadFlags);
  EXPECT_EQ(storage_->EnumKeys(provider, nullptr, 0), kNteInvalidParameter);
  EXPECT_EQ(storage_->FreeObject(provider), kStatusSuccess);
  // `names` is valid here, so the code can only come from the freed provider.
  EXPECT_EQ(storage_->EnumKeys(provider, &names, 0), kNteInvalidHandle);
}

TEST_P(KeyStorageSuite, KeyNotFinalisedIsNotUsableNorPersisted) {
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = 0;
  ASSERT_EQ(storage_->CreatePersistedKey(provider, &key, kAlgorithmEcdsaP256, key_name_, 0, 0),
            kStatusSuccess);
  uint32_t size = 0;
  EXPECT_EQ(storage_->ExportKey(key, kBlobEccPublic, {}, &size, 0), kNteBadKeyState);
  std::array<uint8_t, 32> digest{};
  EXPECT_EQ(storage_->SignHash(key, digest, {}, &size, 0), kNteBadKeyState);
  // Deletion is accepted in the unfinalised state, where export and signing are not, and
  // afterwards the name opens nothing.
  EXPECT_EQ(storage_->DeleteKey(key, 0), kStatusSuccess);
  NcryptHandle opened = 0;
  EXPECT_EQ(storage_->OpenKey(provider, &opened, key_name_, 0, kSilentFlag), kNteBadKeyset);
}

}  // namespace vls::platform
