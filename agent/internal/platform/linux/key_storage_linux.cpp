/*
 * Stores P-256 keys as files under the root's keys folder and hands out numbered handles to
 * providers and keys. A caller opens a provider, then either creates and finalises a key or opens
 * an existing one, and can then export its public point or sign with it. Software keys are held
 * and used through OpenSSL, while TPM keys are kept as wrapped text that goes back to the TPM for
 * each signature. One mutex guards the handle table; export and signing copy what they need under
 * it and finish without it.
 */
#include "agent/internal/platform/linux/key_storage_linux.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <variant>

#include "agent/internal/platform/linux/p256_keys_linux.hpp"
#include "agent/internal/platform/linux/tpm_keys_linux.hpp"
#include "base/file_calls.hpp"
#include "base/private_folders.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::shared_ptr<EVP_PKEY>;

struct ProviderObject {
  std::string slug;  // folder of the provider under <root>/keys
  bool tpm = false;
};

// A key made by CreatePersistedKey starts unfinalised, with only a path and options. Once
// finalised it has its point and either `pkey` or `wrapped`, according to `tpm`; SignHash chooses
// its route by whether `pkey` is set.
struct KeyObject {
  fs::path file;
  bool overwrite = false;
  bool tpm = false;
  bool finalised = false;
  PkeyPtr pkey;         // a software key, once finalised
  std::string wrapped;  // a TPM key as the TPM wrapped it, once finalised
  P256Point point{};
};

// The name becomes a file name, so it may hold no slash and cannot start with a dot, which rules
// out "." and "..". The 200 limit leaves room for the ".pem" and ".tmp" endings.
bool ValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The folder of the calling user's keys. Windows tests borrow this store, with one user.
std::string CurrentUser() {
#ifdef _WIN32
  return "user";
#else
  return std::to_string(::geteuid());
#endif
}

PkeyPtr Wrap(EVP_PKEY* key) { return PkeyPtr(key, PkeyDeleter()); }

PkeyPtr GenerateP256() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  return key ? Wrap(key) : nullptr;
}

PkeyPtr ReadSoftwareKeyFile(const fs::path& file, SecurityStatus* status) {
  BIO* bio = BIO_new_file(file.string().c_str(), "r");
  if (!bio) {
    *status = errno == ENOENT ? kNteBadKeyset : kNteFail;
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) {
    *status = kNteBadData;
    return nullptr;
  }
  *status = kStatusSuccess;
  return Wrap(key);
}

// The text of a TPM key's file; NTE_BAD_KEYSET when there is none.
SecurityStatus ReadWrappedKeyFile(const fs::path& file, std::string* text) {
  std::error_code ec;
  // exists() also returns false when the lookup fails, so `ec` separates an absent key from an
  // error.
  if (!fs::exists(file, ec)) return ec ? kNteFail : kNteBadKeyset;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kNteFail;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return kNteFail;
  return kStatusSuccess;
}

// Writes `pem` into `file`, mode 0600, through a temporary file and a rename. The folders from
// `keys` down are made 0700 as they are made.
SecurityStatus WriteKeyFile(const fs::path& keys, const fs::path& file, std::string_view pem) {
  if (base::MakePrivateFolders(file.parent_path(), keys)) return kNteFail;
#ifndef _WIN32
  // Folders left wider by an earlier version are narrowed too.
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    ::chmod(dir.c_str(), 0700);
    // `keys` is the last folder narrowed; the ones above it are left alone.
    if (dir == keys) break;
  }
#endif

  // The temporary file lies beside the key, so the rename stays within one filesystem and the old
  // key remains whole until then.
  fs::path temp = file;
  temp += ".tmp";
  namespace calls = base::file_calls;
  int fd = calls::Open(temp.c_str(), calls::kWriteNew, 0600);
  if (fd < 0) return kNteFail;
#ifndef _WIN32
  ::fchmod(fd, 0600);  // a file left by an earlier run keeps its mode through O_TRUNC
#endif
  bool ok = true;
  for (size_t written = 0; ok && written < pem.size();) {
    ssize_t n = calls::Write(fd, pem.data() + written, pem.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A short write goes round again from the new offset; a write of zero bytes counts as failure,
    // which keeps the loop from spinning.
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  ok = ok && calls::Sync(fd) == 0;
  // Close comes first in the condition so that the descriptor is closed even when an earlier step
  // failed.
  ok = calls::Close(fd) == 0 && ok;
  if (!ok || calls::RenameReplacing(temp.c_str(), file.c_str()) != 0) {
    calls::Remove(temp.c_str());
    return kNteFail;
  }
  return kStatusSuccess;
}

// Writes a software key as PKCS#8 PEM into `file`.
SecurityStatus WriteSoftwareKeyFile(const fs::path& keys, const fs::path& file, EVP_PKEY* key) {
  // The PEM is built in memory so that it goes to disk through the same temporary file and rename
  // as a TPM key.
  BIO* mem = BIO_new(BIO_s_mem());
  if (!mem) return kNteNoMemory;
  if (PEM_write_bio_PrivateKey(mem, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(mem);
    return kNteFail;
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(mem, &data);
  SecurityStatus status =
      WriteKeyFile(keys, file, std::string_view(data, static_cast<size_t>(size)));
  // `data` points into the BIO's own buffer, so the private key text is wiped before the BIO is
  // freed.
  OPENSSL_cleanse(data, static_cast<size_t>(size));
  BIO_free(mem);
  return status;
}

class LinuxKeyStorage final : public KeyStorage {
 public:
  explicit LinuxKeyStorage(fs::path root) : root_(std::move(root)) {}

  SecurityStatus OpenStorageProvider(NcryptHandle* provider, std::string_view name,
                                     uint32_t flags) override {
    if (!provider) return kNteInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    ProviderObject object;
    if (name == kPlatformCryptoProvider) {
      std::error_code ec;
      // The marker's mere presence makes the platform provider report no device, even if a TPM is
      // already connected.
      if (fs::exists(TpmAbsentMarker(root_), ec)) return kNteDeviceNotFound;
      object = {"tpm", true};
    } else if (name == kSoftwareKeyStorageProvider) {
      object = {"software", false};
    } else {
      return kNteProvDllNotFound;
    }
    std::lock_guard lock(mu_);
    if (object.tpm) {
      // A TPM that could not be reached is tried again at the next opening: it may have come up.
      if (!tpm_) tpm_ = TpmKeys::Connect();
      if (!tpm_) return kNteDeviceNotFound;
    }
    *provider = Insert(std::move(object));
    return kStatusSuccess;
  }

  // Only reserves a handle: no key is generated and no file written until FinalizeKey.
  SecurityStatus CreatePersistedKey(NcryptHandle provider, NcryptHandle* key,
                                    std::string_view algorithm, std::string_view name,
                                    uint32_t legacy_key_spec, uint32_t flags) override {
    if (!key) return kNteInvalidParameter;
    std::lock_guard lock(mu_);
    auto* prov = Find<ProviderObject>(provider);
    if (!prov) return kNteInvalidHandle;
    // A bit outside the accepted set is refused rather than ignored.
    if (flags & ~(kMachineKeyFlag | kOverwriteKeyFlag | kSilentFlag)) return kNteBadFlags;
    if (legacy_key_spec != 0) return kNteBadFlags;
    if (algorithm != kAlgorithmEcdsaP256) return kNteNotSupported;
    if (!ValidKeyName(name)) return kNteInvalidParameter;
    KeyObject object;
    object.file = KeyFile(*prov, name, flags & kMachineKeyFlag);
    object.overwrite = flags & kOverwriteKeyFlag;
    object.tpm = prov->tpm;
    std::error_code ec;
    // An early answer for the caller; FinalizeKey checks again, since the file may appear between
    // the two calls.
    if (!object.overwrite && fs::exists(object.file, ec)) return kNteExists;
    *key = Insert(std::move(object));
    return kStatusSuccess;
  }

  SecurityStatus FinalizeKey(NcryptHandle key, uint32_t flags) override {
    if (flags & ~kSilentFlag) return kNteBadFlags;
    std::lock_guard lock(mu_);
    auto* obj = Find<KeyObject>(key);
    if (!obj) return kNteInvalidHandle;
    if (obj->finalised) return kNteBadKeyState;
    std::error_code ec;
    if (!obj->overwrite && fs::exists(obj->file, ec)) return kNteExists;
    if (obj->tpm) {
      std::string wrapped;
      // `tpm_` is set here, because a TPM key can only come from a provider handle, and opening
      // that provider connects the TPM first.
      if (SecurityStatus status = tpm_->Generate(&wrapped, &obj->point)) return status;
      if (SecurityStatus status = WriteKeyFile(root_ / "keys", obj->file, wrapped)) {
        return status;
      }
      obj->wrapped = std::move(wrapped);
    } else {
      PkeyPtr pkey = GenerateP256();
      if (!pkey) return kNteFail;
      if (SecurityStatus status = P256PointOf(pkey.get(), &obj->point)) return status;
      if (SecurityStatus status = WriteSoftwareKeyFile(root_ / "keys", obj->file, pkey.get())) {
        return status;
      }
      obj->pkey = std::move(pkey);
    }
    // Set last, after the file is written: a failure above leaves the handle unfinalised, so
    // FinalizeKey may be called on it again.
    obj->finalised = true;
    return kStatusSuccess;
  }

  SecurityStatus OpenKey(NcryptHandle provider, NcryptHandle* key, std::string_view name,
                         uint32_t legacy_key_spec, uint32_t flags) override {
    if (!key) return kNteInvalidParameter;
    std::lock_guard lock(mu_);
    auto* prov = Find<ProviderObject>(provider);
    if (!prov) return kNteInvalidHandle;
    if (flags & ~(kMachineKeyFlag | kSilentFlag)) return kNteBadFlags;
    if (legacy_key_spec != 0) return kNteBadFlags;
    // An invalid name cannot have been created, so it is answered as a key that does not exist,
    // where CreatePersistedKey calls it a bad parameter.
    if (!ValidKeyName(name)) return kNteBadKeyset;
    KeyObject object;
    object.file = KeyFile(*prov, name, flags & kMachineKeyFlag);
    object.tpm = prov->tpm;
    object.finalised = true;
    if (object.tpm) {
      if (SecurityStatus status = ReadWrappedKeyFile(object.file, &object.wrapped)) return status;
      // The point is worked out at opening for both kinds, so ExportKey needs neither the TPM nor
      // OpenSSL.
      if (SecurityStatus status = tpm_->PublicPoint(object.wrapped, &object.point)) return status;
    } else {
      SecurityStatus status = kStatusSuccess;
      object.pkey = ReadSoftwareKeyFile(object.file, &status);
      if (!object.pkey) return status;
      if (SecurityStatus bad = P256PointOf(object.pkey.get(), &object.point)) return bad;
    }
    *key = Insert(std::move(object));
    return kStatusSuccess;
  }

  SecurityStatus ExportKey(NcryptHandle key, std::string_view blob_type, std::span<uint8_t> output,
                           uint32_t* result_size, uint32_t flags) override {
    if (!result_size) return kNteInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    P256Point point;
    {
      std::lock_guard lock(mu_);
      auto* obj = Find<KeyObject>(key);
      if (!obj) return kNteInvalidHandle;
      if (!obj->finalised) return kNteBadKeyState;
      point = obj->point;
    }
    if (blob_type != kBlobEccPublic) return kNteNotSupported;
    // 72 bytes: a 4-byte magic, the coordinate length 32 on 4 bytes, then the 64 bytes of the
    // point.
    constexpr uint32_t kBlobSize = 8 + 64;
    *result_size = kBlobSize;
    // An empty output is a size query: the caller learns the size, then calls again with a buffer.
    if (output.empty()) return kStatusSuccess;
    if (output.size() < kBlobSize) return kNteBufferTooSmall;

    // Writes the low byte first, so 32 becomes 20 00 00 00 in hex.
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) output[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, kEccPublicP256Magic);
    put32(4, 32);
    std::memcpy(output.data() + 8, point.data(), point.size());
    return kStatusSuccess;
  }

  SecurityStatus SignHash(NcryptHandle key, std::span<const uint8_t> digest,
                          std::span<uint8_t> output, uint32_t* result_size,
                          uint32_t flags) override {
    if (!result_size) return kNteInvalidParameter;
    if (flags != 0) return kNteBadFlags;
    // Copies let a slow signature run without holding the mutex, and the shared pointer keeps the
    // key alive if its handle is freed meanwhile.
    PkeyPtr pkey;
    std::string wrapped;
    {
      std::lock_guard lock(mu_);
      auto* obj = Find<KeyObject>(key);
      if (!obj) return kNteInvalidHandle;
      if (!obj->finalised) return kNteBadKeyState;
      pkey = obj->pkey;
      wrapped = obj->wrapped;
    }
    if (digest.empty() || digest.size() > 64) return kNteInvalidParameter;
    *result_size = 64;
    if (output.empty()) return kStatusSuccess;
    if (output.size() < 64) return kNteBufferTooSmall;
    std::span<uint8_t, 64> rs = output.first<64>();
    if (pkey) return SignP256(nullptr, nullptr, pkey.get(), digest, rs);
    // The TPM signs a digest of its scheme's size only. ECDSA reads a digest as the number made
    // of its leftmost 256 bits on this curve: a longer one is cut to those, a shorter one is
    // the same number written on 32 bytes.
    std::array<uint8_t, 32> value{};
    // A 20-byte digest is copied to offset 12, after twelve zero bytes; a 48-byte one fills all 32
    // from offset 0 and its last 16 bytes are dropped.
    size_t taken = std::min(digest.size(), value.size());
    std::memcpy(value.data() + value.size() - taken, digest.data(), taken);
    return tpm_->Sign(wrapped, value, rs);
  }

  SecurityStatus EnumKeys(NcryptHandle provider, std::vector<std::string>* names,
                          uint32_t flags) override {
    if (!names) return kNteInvalidParameter;
    std::lock_guard lock(mu_);
    auto* prov = Find<ProviderObject>(provider);
    if (!prov) return kNteInvalidHandle;
    if (flags & ~(kMachineKeyFlag | kSilentFlag)) return kNteBadFlags;
    // "x" is a placeholder name: only the folder of the resulting path is used.
    const fs::path folder = KeyFile(*prov, "x", flags & kMachineKeyFlag).parent_path();
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // A temporary file of a write in progress ends in ".tmp" and is no key yet.
      const fs::path& file = it->path();
      if (file.extension() != ".pem" || !ValidKeyName(file.stem().string())) continue;
      found.push_back(file.stem().string());
    }
    // A folder that was never made means no keys, so the list comes back empty with success. On
    // other errors `names` is left untouched.
    if (ec && ec != std::errc::no_such_file_or_directory) return kNteFail;
    *names = std::move(found);
    return kStatusSuccess;
  }

  SecurityStatus DeleteKey(NcryptHandle key, uint32_t flags) override {
    std::lock_guard lock(mu_);
    auto* obj = Find<KeyObject>(key);
    if (!obj) return kNteInvalidHandle;
    // Copied out because the erase below destroys the object. The handle is gone from then on,
    // whatever the status returned.
    fs::path file = obj->file;
    bool persisted = obj->finalised;
    objects_.erase(key);
    if (flags & ~kSilentFlag) return kNteBadFlags;
    // An unfinalised key wrote no file; one already there under that name, possible with the
    // overwrite flag, belongs to an earlier key and stays.
    if (!persisted) return kStatusSuccess;
    // A TPM key is nothing but its wrapped file: the TPM keeps no trace of it.
    std::error_code ec;
    // remove() returns false without an error when the file was already gone.
    if (!fs::remove(file, ec)) return ec ? kNteFail : kNteBadKeyset;
    return kStatusSuccess;
  }

  // Takes both kinds of handle and leaves files alone. A key holds its own path and kind, so it
  // stays usable after its provider's handle is freed.
  SecurityStatus FreeObject(NcryptHandle handle) override {
    std::lock_guard lock(mu_);
    return objects_.erase(handle) ? kStatusSuccess : kNteInvalidHandle;
  }

 private:
  using Object = std::variant<ProviderObject, KeyObject>;

  // Caller holds mu_.
  NcryptHandle Insert(Object object) {
    // Numbers count up, so a freed handle is not given to the next object.
    NcryptHandle handle = next_handle_++;
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  // Null for an unknown handle and also for one of the other kind, so a provider handle passed as
  // a key is refused. The pointer holds while mu_ is held and the entry is not erased.
  template <typename T>
  T* Find(NcryptHandle handle) {
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : std::get_if<T>(&it->second);
  }

  // For user 1000, software key "device" lies in keys/software/users/1000/device.pem, or in
  // keys/software/machine/device.pem with the machine flag. TPM keys use the same ".pem" ending,
  // which EnumKeys filters on.
  fs::path KeyFile(const ProviderObject& provider, std::string_view name, bool machine) const {
    fs::path dir = root_ / "keys" / provider.slug;
    dir = machine ? dir / "machine" : dir / "users" / CurrentUser();
    return dir / (std::string(name) + ".pem");
  }

  const fs::path root_;
  std::mutex mu_;
  // Set once the TPM provider has opened; then kept for the storage's life (TPM keys' handles
  // need it), so it is read without mu_ once a TPM key's handle exists.
  std::unique_ptr<TpmKeys> tpm_;
  std::map<NcryptHandle, Object> objects_;
  NcryptHandle next_handle_ = 0x1000;
};

}  // namespace

// Lies directly in keys/, outside the providers' folders, so EnumKeys does not meet it.
fs::path TpmAbsentMarker(const fs::path& root) { return root / "keys" / "tpm-absent"; }

std::shared_ptr<KeyStorage> NewLinuxKeyStorage(const fs::path& root) {
  return std::make_shared<LinuxKeyStorage>(root);
}

}  // namespace vls::platform
