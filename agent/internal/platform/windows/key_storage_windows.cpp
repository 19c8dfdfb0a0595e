// CNG's own handles never reach callers: each object gets a number of this storage, so a number
// freed already, or of the wrong kind, is NTE_INVALID_HANDLE here instead of a dangling pointer
// inside ncrypt.dll. One mutex covers every CNG call on a held handle, so no handle is freed
// while another thread uses it; signatures of one key are serialised by their caller anyway.
#include <windows.h>
// After windows.h:
#include <ncrypt.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "agent/internal/platform/windows/key_storage_windows.hpp"
#include "agent/internal/platform/windows/system_library.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

constexpr SecurityStatus kNteDeviceNotReady = 0x80090030;  // NTE_DEVICE_NOT_READY

// The CNG calls, bound by name from ncrypt.dll at first use.
struct Ncrypt {
  decltype(&::NCryptOpenStorageProvider) open_storage_provider = nullptr;
  decltype(&::NCryptCreatePersistedKey) create_persisted_key = nullptr;
  decltype(&::NCryptFinalizeKey) finalize_key = nullptr;
  decltype(&::NCryptOpenKey) open_key = nullptr;
  decltype(&::NCryptExportKey) export_key = nullptr;
  decltype(&::NCryptSignHash) sign_hash = nullptr;
  decltype(&::NCryptDeleteKey) delete_key = nullptr;
  decltype(&::NCryptFreeObject) free_object = nullptr;
  bool bound = false;
  // Bound apart: a system without them still creates and uses keys.
  decltype(&::NCryptEnumKeys) enum_keys = nullptr;
  decltype(&::NCryptFreeBuffer) free_buffer = nullptr;
};

const Ncrypt& NcryptApi() {
  static const Ncrypt api = [] {
    Ncrypt api;
    HMODULE module = SystemLibrary(L"ncrypt.dll");
    api.bound = Bind(module, "NCryptOpenStorageProvider", api.open_storage_provider) &&
                Bind(module, "NCryptCreatePersistedKey", api.create_persisted_key) &&
                Bind(module, "NCryptFinalizeKey", api.finalize_key) &&
                Bind(module, "NCryptOpenKey", api.open_key) &&
                Bind(module, "NCryptExportKey", api.export_key) &&
                Bind(module, "NCryptSignHash", api.sign_hash) &&
                Bind(module, "NCryptDeleteKey", api.delete_key) &&
                Bind(module, "NCryptFreeObject", api.free_object);
    if (!Bind(module, "NCryptEnumKeys", api.enum_keys) ||
        !Bind(module, "NCryptFreeBuffer", api.free_buffer)) {
      api.enum_keys = nullptr;
      api.free_buffer = nullptr;
    }
    return api;
  }();
  return api;
}

SecurityStatus StatusOf(SECURITY_STATUS status) { return static_cast<SecurityStatus>(status); }

// Without a usable TPM, the platform provider answers with a TPM or TPM Base Services code, or
// NTE_DEVICE_NOT_READY, as the Windows version has it: callers are given one status for all.
SecurityStatus TpmProviderStatus(SecurityStatus status) {
  const uint32_t failure_and_facility = status & 0xFFFF0000;
  constexpr uint32_t kTpmServicesFailure = 0x80280000;  // TPM_E_*, TBS_E_*
  constexpr uint32_t kTpmSoftwareFailure = 0x80290000;  // TPMAPI_E_*, TBSIMP_E_*
  if (status == kNteDeviceNotReady || failure_and_facility == kTpmServicesFailure ||
      failure_and_facility == kTpmSoftwareFailure) {
    return kNteDeviceNotFound;
  }
  return status;
}

// An empty name would make CNG create an ephemeral key, and a NUL would cut the name short.
bool ValidKeyName(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

DWORD SizeOf(std::span<const uint8_t> buffer) {
  return static_cast<DWORD>(std::min<size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
}

// A CNG object handle, freed with NCryptFreeObject unless given up.
class CngHandle {
 public:
  explicit CngHandle(NCRYPT_HANDLE handle) : handle_(handle) {}
  CngHandle(CngHandle&& other) noexcept : handle_(other.Release()) {}
  CngHandle& operator=(CngHandle&&) = delete;
  CngHandle(const CngHandle&) = delete;
  CngHandle& operator=(const CngHandle&) = delete;
  ~CngHandle() {
    if (handle_ != 0) NcryptApi().free_object(handle_);
  }

  NCRYPT_HANDLE get() const { return handle_; }
  NCRYPT_HANDLE Release() { return std::exchange(handle_, 0); }

 private:
  NCRYPT_HANDLE handle_;
};

struct CngObject {
  CngHandle handle;
  bool is_key = false;
  bool finalised = false;  // a key generated and persisted, or opened: usable
};

class WindowsKeyStorage final : public KeyStorage {
 public:
  SecurityStatus OpenStorageProvider(NcryptHandle* provider, std::string_view name,
                                     uint32_t flags) override {
    if (!provider) return kNteInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    const Ncrypt& api = NcryptApi();
    if (!api.bound || name.find('\0') != std::string_view::npos) return kNteProvDllNotFound;
    NCRYPT_PROV_HANDLE handle = 0;
    SecurityStatus status = StatusOf(api.open_storage_provider(&handle, Wide(name).c_str(), 0));
    if (status != kStatusSuccess) {
      return name == kPlatformCryptoProvider ? TpmProviderStatus(status) : status;
    }
    std::lock_guard lock(mu_);
    *provider = Insert(CngObject{CngHandle(handle)});
    return kStatusSuccess;
  }

  SecurityStatus CreatePersistedKey(NcryptHandle provider, NcryptHandle* key,
                                    std::string_view algorithm, std::string_view name,
                                    uint32_t legacy_key_spec, uint32_t flags) override {
    if (!key) return kNteInvalidParameter;
    std::lock_guard lock(mu_);
    CngObject* prov = Find(provider, false);
    if (!prov) return kNteInvalidHandle;
    if (flags & ~(kMachineKeyFlag | kOverwriteKeyFlag | kSilentFlag)) return kNteBadFlags;
    if (legacy_key_spec != 0) return kNteBadFlags;
    if (algorithm != kAlgorithmEcdsaP256) return kNteNotSupported;
    if (!ValidKeyName(name)) return kNteInvalidParameter;
    NCRYPT_KEY_HANDLE handle = 0;
    SecurityStatus status = StatusOf(NcryptApi().create_persisted_key(
        prov->handle.get(), &handle, BCRYPT_ECDSA_P256_ALGORITHM, Wide(name).c_str(), 0, flags));
    if (status != kStatusSuccess) return status;
    *key = Insert(CngObject{CngHandle(handle), true});
    return kStatusSuccess;
  }

  SecurityStatus FinalizeKey(NcryptHandle key, uint32_t flags) override {
    if (flags & ~kSilentFlag) return kNteBadFlags;
    std::lock_guard lock(mu_);
    CngObject* obj = Find(key, true);
    if (!obj) return kNteInvalidHandle;
    if (obj->finalised) return kNteBadKeyState;
    SecurityStatus status = StatusOf(NcryptApi().finalize_key(obj->handle.get(), flags));
    obj->finalised = status == kStatusSuccess;
    return status;
  }

  SecurityStatus OpenKey(NcryptHandle provider, NcryptHandle* key, std::string_view name,
                         uint32_t legacy_key_spec, uint32_t flags) override {
    if (!key) return kNteInvalidParameter;
    std::lock_guard lock(mu_);
    CngObject* prov = Find(provider, false);
    if (!prov) return kNteInvalidHandle;
    if (flags & ~(kMachineKeyFlag | kSilentFlag)) return kNteBadFlags;
    if (legacy_key_spec != 0) return kNteBadFlags;
    if (!ValidKeyName(name)) return kNteBadKeyset;
    NCRYPT_KEY_HANDLE handle = 0;
    SecurityStatus status =
        StatusOf(NcryptApi().open_key(prov->handle.get(), &handle, Wide(name).c_str(), 0, flags));
    if (status != kStatusSuccess) return status;
    *key = Insert(CngObject{CngHandle(handle), true, true});
    return kStatusSuccess;
  }

  SecurityStatus ExportKey(NcryptHandle key, std::string_view blob_type, std::span<uint8_t> output,
                           uint32_t* result_size, uint32_t flags) override {
    std::lock_guard lock(mu_);
    NCRYPT_KEY_HANDLE handle = 0;
    if (SecurityStatus status = FindUsableKey(key, result_size, flags, &handle)) return status;
    if (blob_type != kBlobEccPublic) return kNteNotSupported;
    DWORD size = 0;
    SecurityStatus status = StatusOf(
        NcryptApi().export_key(handle, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr,
                               output.empty() ? nullptr : output.data(), SizeOf(output), &size, 0));
    *result_size = size;
    return status;
  }

  SecurityStatus SignHash(NcryptHandle key, std::span<const uint8_t> digest,
                          std::span<uint8_t> output, uint32_t* result_size,
                          uint32_t flags) override {
    std::lock_guard lock(mu_);
    NCRYPT_KEY_HANDLE handle = 0;
    if (SecurityStatus status = FindUsableKey(key, result_size, flags, &handle)) return status;
    if (digest.empty() || digest.size() > 64) return kNteInvalidParameter;
    DWORD size = 0;
    // CNG takes the digest as a non-const pointer but only reads it.
    SecurityStatus status = StatusOf(
        NcryptApi().sign_hash(handle, nullptr, const_cast<uint8_t*>(digest.data()), SizeOf(digest),
                              output.empty() ? nullptr : output.data(), SizeOf(output), &size, 0));
    *result_size = size;
    return status;
  }

  SecurityStatus EnumKeys(NcryptHandle provider, std::vector<std::string>* names,
                          uint32_t flags) override {
    if (!names) return kNteInvalidParameter;
    std::lock_guard lock(mu_);
    CngObject* prov = Find(provider, false);
    if (!prov) return kNteInvalidHandle;
    if (flags & ~(kMachineKeyFlag | kSilentFlag)) return kNteBadFlags;
    const Ncrypt& api = NcryptApi();
    if (!api.enum_keys) return kNteNotSupported;
    std::vector<std::string> found;
    // CNG's cursor over the store, allocated by its first call and freed with NCryptFreeBuffer.
    PVOID cursor = nullptr;
    SecurityStatus status = kStatusSuccess;
    for (;;) {
      NCryptKeyName* key_name = nullptr;
      status = StatusOf(api.enum_keys(prov->handle.get(), nullptr, &key_name, &cursor, flags));
      if (status != kStatusSuccess) break;
      found.push_back(Narrow(key_name->pszName));
      api.free_buffer(key_name);
    }
    if (cursor) api.free_buffer(cursor);
    if (status != kNteNoMoreItems) return status;
    *names = std::move(found);
    return kStatusSuccess;
  }

  SecurityStatus DeleteKey(NcryptHandle key, uint32_t flags) override {
    std::lock_guard lock(mu_);
    auto it = objects_.find(key);
    if (it == objects_.end() || !it->second.is_key) return kNteInvalidHandle;
    // Taken out of the table: whatever happens, the handle is gone when this returns.
    CngObject obj = std::move(it->second);
    objects_.erase(it);
    if (flags & ~kSilentFlag) return kNteBadFlags;
    // A key not finalised holds nothing in storage, and its name may be another key's.
    if (!obj.finalised) return kStatusSuccess;
    SecurityStatus status = StatusOf(NcryptApi().delete_key(obj.handle.get(), flags));
    // CNG frees the handle when the deletion succeeds, and leaves it to us when it fails.
    if (status == kStatusSuccess) obj.handle.Release();
    return status;
  }

  SecurityStatus FreeObject(NcryptHandle handle) override {
    std::lock_guard lock(mu_);
    return objects_.erase(handle) ? kStatusSuccess : kNteInvalidHandle;
  }

 private:
  // Caller holds mu_.
  NcryptHandle Insert(CngObject object) {
    NcryptHandle handle = next_handle_++;
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  CngObject* Find(NcryptHandle handle, bool key) {
    auto it = objects_.find(handle);
    return it == objects_.end() || it->second.is_key != key ? nullptr : &it->second;
  }
  // The CNG handle of a finalised key, for a call that answers in `*result_size`.
  SecurityStatus FindUsableKey(NcryptHandle key, const uint32_t* result_size, uint32_t flags,
                               NCRYPT_KEY_HANDLE* handle) {
    if (!result_size) return kNteInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    CngObject* obj = Find(key, true);
    if (!obj) return kNteInvalidHandle;
    if (!obj->finalised) return kNteBadKeyState;
    *handle = obj->handle.get();
    return kStatusSuccess;
  }

  std::mutex mu_;
  std::map<NcryptHandle, CngObject> objects_;
  NcryptHandle next_handle_ = 0x1000;
};

}  // namespace

std::shared_ptr<KeyStorage> NewWindowsKeyStorage() { return std::make_shared<WindowsKeyStorage>(); }

}  // namespace vls::platform
