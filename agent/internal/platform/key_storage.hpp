// Key storage: persisted private keys held by a storage provider, used through handles.
//
// The facility thinks as Windows' CNG key storage does. A provider ("Microsoft Platform Crypto
// Provider" for the TPM, "Microsoft Software Key Storage Provider") is opened by name and gives
// a provider handle; a key is created in it under a name (machine-wide with kMachineKeyFlag,
// else a key of the calling user), finalised, and from then on persisted until it is deleted.
// The private part of a key never leaves the facility: callers export the public blob and ask
// the facility to sign a digest. Every call returns a SECURITY_STATUS (kStatusSuccess = 0 or one
// of the NTE_ codes below), never an Error, so the caller reports the failing call by name.
//
// Handles are process-wide numbers, never zero; a zero or unknown handle (one freed already) is
// NTE_INVALID_HANDLE. A key handle does not keep its provider handle open: both are freed with
// FreeObject, in any order.
//
// Only ECDSA P-256 ("ECDSA_P256") keys are supported. Signatures are r then s, each 32 bytes
// big-endian (64 bytes), as NCryptSignHash gives them; the public blob is "ECCPUBLICBLOB": the
// magic "ECS1" (little-endian 0x31534345), the key length 32 (4 bytes little-endian), X and Y
// (32 bytes each, big-endian).
//
// Thread safety: every method may be called from any thread at once, on the same handles too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vls::platform {

using SecurityStatus = uint32_t;
using NcryptHandle = uint64_t;

inline constexpr SecurityStatus kStatusSuccess = 0;
inline constexpr SecurityStatus kNteBadData = 0x80090005;           // NTE_BAD_DATA
inline constexpr SecurityStatus kNteBadAlgId = 0x80090008;          // NTE_BAD_ALGID
inline constexpr SecurityStatus kNteBadFlags = 0x80090009;          // NTE_BAD_FLAGS
inline constexpr SecurityStatus kNteBadKeyState = 0x8009000B;       // NTE_BAD_KEY_STATE
inline constexpr SecurityStatus kNteNoMemory = 0x8009000E;          // NTE_NO_MEMORY
inline constexpr SecurityStatus kNteExists = 0x8009000F;            // NTE_EXISTS
inline constexpr SecurityStatus kNteBadKeyset = 0x80090016;         // NTE_BAD_KEYSET
inline constexpr SecurityStatus kNteProvDllNotFound = 0x8009001E;   // NTE_PROV_DLL_NOT_FOUND
inline constexpr SecurityStatus kNteFail = 0x80090020;              // NTE_FAIL
inline constexpr SecurityStatus kNteInvalidHandle = 0x80090026;     // NTE_INVALID_HANDLE
inline constexpr SecurityStatus kNteInvalidParameter = 0x80090027;  // NTE_INVALID_PARAMETER
inline constexpr SecurityStatus kNteBufferTooSmall = 0x80090028;    // NTE_BUFFER_TOO_SMALL
inline constexpr SecurityStatus kNteNotSupported = 0x80090029;      // NTE_NOT_SUPPORTED
inline constexpr SecurityStatus kNteNoMoreItems = 0x8009002A;       // NTE_NO_MORE_ITEMS
inline constexpr SecurityStatus kNteDeviceNotFound = 0x80090035;    // NTE_DEVICE_NOT_FOUND

inline constexpr std::string_view kPlatformCryptoProvider = "Microsoft Platform Crypto Provider";
inline constexpr std::string_view kSoftwareKeyStorageProvider =
    "Microsoft Software Key Storage Provider";
inline constexpr std::string_view kAlgorithmEcdsaP256 = "ECDSA_P256";
inline constexpr std::string_view kBlobEccPublic = "ECCPUBLICBLOB";
inline constexpr uint32_t kEccPublicP256Magic = 0x31534345;  // "ECS1"

// Flags (NCRYPT_*_FLAG).
inline constexpr uint32_t kMachineKeyFlag = 0x20;
inline constexpr uint32_t kSilentFlag = 0x40;
inline constexpr uint32_t kOverwriteKeyFlag = 0x80;

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;

  // NCryptOpenStorageProvider. An unknown name is NTE_PROV_DLL_NOT_FOUND; the TPM provider on a
  // machine without a usable TPM is NTE_DEVICE_NOT_FOUND. `flags` must be 0.
  virtual SecurityStatus OpenStorageProvider(NcryptHandle* provider, std::string_view name,
                                             uint32_t flags) = 0;
  // NCryptCreatePersistedKey: a key not yet usable, persisted by FinalizeKey. An existing key of
  // that name is NTE_EXISTS unless kOverwriteKeyFlag is given (then it is replaced at
  // finalisation). Algorithms other than ECDSA_P256 are NTE_NOT_SUPPORTED; a non-zero
  // `legacy_key_spec` is NTE_BAD_FLAGS. Flags: kMachineKeyFlag, kOverwriteKeyFlag, kSilentFlag.
  virtual SecurityStatus CreatePersistedKey(NcryptHandle provider, NcryptHandle* key,
                                            std::string_view algorithm, std::string_view name,
                                            uint32_t legacy_key_spec, uint32_t flags) = 0;
  // NCryptFinalizeKey: generates the key and persists it. Flags: kSilentFlag.
  virtual SecurityStatus FinalizeKey(NcryptHandle key, uint32_t flags) = 0;
  // NCryptOpenKey: a persisted key of the provider; NTE_BAD_KEYSET when there is none of that
  // name in the machine's (kMachineKeyFlag) or the calling user's store.
  virtual SecurityStatus OpenKey(NcryptHandle provider, NcryptHandle* key, std::string_view name,
                                 uint32_t legacy_key_spec, uint32_t flags) = 0;
  // NCryptExportKey of the public blob ("ECCPUBLICBLOB" only; other types NTE_NOT_SUPPORTED).
  // With an empty `output`, only `*result_size` is set; a too small buffer is
  // NTE_BUFFER_TOO_SMALL. A key not finalised is NTE_BAD_KEY_STATE.
  virtual SecurityStatus ExportKey(NcryptHandle key, std::string_view blob_type,
                                   std::span<uint8_t> output, uint32_t* result_size,
                                   uint32_t flags) = 0;
  // NCryptSignHash without padding information: signs `digest` (any length from 1 to 64 bytes)
  // with the key. With an empty `output`, only `*result_size` (64) is set.
  virtual SecurityStatus SignHash(NcryptHandle key, std::span<const uint8_t> digest,
                                  std::span<uint8_t> output, uint32_t* result_size,
                                  uint32_t flags) = 0;
  // NCryptEnumKeys, every answer at once: the names of the provider's persisted keys in the
  // machine's (kMachineKeyFlag) or the calling user's store, in no given order; a store without
  // keys is an empty list. Flags: kMachineKeyFlag, kSilentFlag.
  virtual SecurityStatus EnumKeys(NcryptHandle provider, std::vector<std::string>* names,
                                  uint32_t flags) = 0;
  // NCryptDeleteKey: removes the persisted key and frees the handle (also on failure, as CNG).
  virtual SecurityStatus DeleteKey(NcryptHandle key, uint32_t flags) = 0;
  // NCryptFreeObject, for provider and key handles alike.
  virtual SecurityStatus FreeObject(NcryptHandle handle) = 0;
};

// A provider or key handle owned by its holder and freed (FreeObject) through the storage it came
// from when the holder lets it go. Move-only; zero owns nothing; the storage outlives it. Not
// synchronised: the holder serialises its use (as it would the bare number).
class UniqueNcryptHandle {
 public:
  UniqueNcryptHandle() = default;
  // An empty handle of `storage`, to be filled through Put.
  explicit UniqueNcryptHandle(KeyStorage& storage) : storage_(&storage) {}
  UniqueNcryptHandle(KeyStorage& storage, NcryptHandle handle)
      : storage_(&storage), handle_(handle) {}
  UniqueNcryptHandle(UniqueNcryptHandle&& other) noexcept
      : storage_(other.storage_), handle_(other.Release()) {}
  UniqueNcryptHandle& operator=(UniqueNcryptHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      storage_ = other.storage_;
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueNcryptHandle(const UniqueNcryptHandle&) = delete;
  UniqueNcryptHandle& operator=(const UniqueNcryptHandle&) = delete;
  ~UniqueNcryptHandle() { Reset(); }

  NcryptHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }

  // The out-parameter of the call that makes the handle (OpenStorageProvider,
  // CreatePersistedKey, OpenKey). A handle held so far is freed first, so the slot is zero and a
  // call that fails without writing it leaves nothing to free.
  NcryptHandle* Put() {
    Reset();
    return &handle_;
  }
  // Gives the handle up unfreed, for a call that frees it itself (DeleteKey).
  NcryptHandle Release() { return std::exchange(handle_, 0); }
  // Frees the handle now; then holds nothing.
  void Reset() {
    if (handle_ != 0) storage_->FreeObject(std::exchange(handle_, 0));
  }

 private:
  KeyStorage* storage_ = nullptr;
  NcryptHandle handle_ = 0;
};

}  // namespace vls::platform
