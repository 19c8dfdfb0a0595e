#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <ncrypt.h>

#include <memory>

#include "agent/internal/platform/suites/key_storage_suite.hpp"
#include "agent/internal/platform/windows/key_storage_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

struct AlgorithmCloser {
  void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct KeyDestroyer {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};

// The check by BCrypt, which shares no code path with the key storage's own signing.
bool VerifyWithBcrypt(std::span<const uint8_t> blob, std::span<const uint8_t> digest,
                      std::span<const uint8_t> sig) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) {
    return false;
  }
  std::unique_ptr<void, AlgorithmCloser> algorithm_owner(algorithm);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                          const_cast<uint8_t*>(blob.data()), static_cast<ULONG>(blob.size()),
                          0) != 0) {
    return false;
  }
  std::unique_ptr<void, KeyDestroyer> key_owner(key);
  return BCryptVerifySignature(key, nullptr, const_cast<uint8_t*>(digest.data()),
                               static_cast<ULONG>(digest.size()), const_cast<uint8_t*>(sig.data()),
                               static_cast<ULONG>(sig.size()), 0) == 0;
}

std::shared_ptr<KeyStorage> MakeWindowsKeyStorage(const std::filesystem::path&) {
  return NewWindowsKeyStorage();
}

INSTANTIATE_TEST_SUITE_P(Windows, KeyStorageSuite,
                         ::testing::Values(KeyStorageBackend{"Windows", MakeWindowsKeyStorage,
                                                             VerifyWithBcrypt}));

// A handle of CNG itself, freed when it goes.
struct OwnedNcryptHandle {
  OwnedNcryptHandle() = default;
  OwnedNcryptHandle(const OwnedNcryptHandle&) = delete;
  OwnedNcryptHandle& operator=(const OwnedNcryptHandle&) = delete;
  ~OwnedNcryptHandle() {
    if (handle != 0) NCryptFreeObject(handle);
  }
  NCRYPT_HANDLE handle = 0;
};

// What CNG itself answers to opening the software provider's key of `name` in the user's store.
SECURITY_STATUS OpenInCng(const std::string& name) {
  OwnedNcryptHandle provider, key;
  SECURITY_STATUS status = NCryptOpenStorageProvider(&provider.handle, MS_KEY_STORAGE_PROVIDER, 0);
  if (status != ERROR_SUCCESS) return status;
  return NCryptOpenKey(provider.handle, &key.handle, Wide(name).c_str(), 0, NCRYPT_SILENT_FLAG);
}

// The key is CNG's own, under its name: nothing of it is kept anywhere else.
TEST_P(KeyStorageSuite, KeyIsCngsOwnUnderItsName) {
  if (!persisted_keys_) GTEST_SKIP() << kNoPersistedKeys;
  NcryptHandle provider = OpenProvider(kSoftwareKeyStorageProvider);
  NcryptHandle key = CreateFinalized(provider, key_name_, 0);
  EXPECT_EQ(OpenInCng(key_name_), ERROR_SUCCESS);
  EXPECT_EQ(storage_->DeleteKey(key, 0), kStatusSuccess);
  EXPECT_EQ(static_cast<SecurityStatus>(OpenInCng(key_name_)), kNteBadKeyset);
}

}  // namespace
}  // namespace vls::platform
