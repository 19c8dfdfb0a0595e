/*
 * Makes, opens and uses P-256 signing keys that live in a Windows key storage provider. CreateKey
 * and OpenKey open the provider, get a key handle and run ExportPublic, which checks the public
 * blob and fills pub_, so a key reaches the caller with its public half loaded. Sign has the
 * provider sign a digest and turns the raw answer into DER. Sign, Close and Delete hold mu_ while
 * they use the handles; after Close or Delete the object has none left to sign with.
 */
#include "agent/internal/identity/key.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <array>
#include <vector>

namespace vls::identity {

namespace pl = platform;

// OpenKey returns this very error when the provider reports kNteBadKeyset, so a caller can tell a
// missing key from a storage failure.
const base::Error ErrKeyNotFound = base::New("clé introuvable");

namespace {

// Bounds on the size the provider reports, checked before a buffer of that size is allocated. 8
// bytes are the blob's header: a magic number and the coordinate length.
constexpr uint32_t kMinBlobSize = 8;
constexpr uint32_t kMaxBlobSize = 1024;

uint32_t MachineFlag(bool machine) { return machine ? pl::kMachineKeyFlag : 0; }

std::string OpenSslErrorText() {
  // Takes the oldest queued error and drops the rest, so that a later failure does not report a
  // leftover of this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "erreur OpenSSL";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 20 00 00 00
// in hex reads as 32.
uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An EVP_PKEY holding the public P-256 point 0x04 || x || y; fails when it is off the curve.
base::Result<EvpPkeyPtr> PublicFromPoint(const uint8_t* xy) {
  // One byte for the uncompressed form, then 32 bytes each for x and y. The parameters below only
  // point at this array, so it has to stay alive until EVP_PKEY_fromdata has run.
  std::array<uint8_t, 65> point{};
  point[0] = 0x04;
  std::copy(xy, xy + 64, point.begin() + 1);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"),
                                       0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return base::Fail(base::New(OpenSslErrorText()));
  return EvpPkeyPtr(key);
}

// The provider `name` of `storage`, opened.
base::Result<pl::UniqueNcryptHandle> OpenProvider(pl::KeyStorage& storage, std::string_view name) {
  pl::UniqueNcryptHandle provider(storage);
  if (auto st = storage.OpenStorageProvider(provider.Put(), name, 0)) {
    return base::Fail(StatusError("NCryptOpenStorageProvider", st));
  }
  return provider;
}

}  // namespace

std::string SecurityStatusError::text() const {
  return fmt::format("{}: SECURITY_STATUS 0x{:08X}", operation_, status_);
}

base::Error StatusError(std::string operation, pl::SecurityStatus status) {
  return base::Error(std::make_shared<SecurityStatusError>(std::move(operation), status));
}

Key::Key(std::shared_ptr<pl::KeyStorage> storage, pl::UniqueNcryptHandle provider,
         pl::UniqueNcryptHandle handle, std::string provider_name, std::string name, bool machine)
    : storage_(std::move(storage)),
      provider_(std::move(provider)),
      handle_(std::move(handle)),
      provider_name_(std::move(provider_name)),
      name_(std::move(name)),
      machine_(machine) {}

base::Error Key::ExportPublic() {
  pl::NcryptHandle handle;
  {
    std::lock_guard lock(mu_);
    handle = handle_.get();
  }
  uint32_t size = 0;
  if (auto st = storage_->ExportKey(handle, pl::kBlobEccPublic, {}, &size, 0)) {
    return StatusError("NCryptExportKey(taille)", st);
  }
  if (size < kMinBlobSize || size > kMaxBlobSize) {
    return base::New("taille de clé publique inattendue");
  }
  std::vector<uint8_t> blob(size);
  if (auto st = storage_->ExportKey(handle, pl::kBlobEccPublic, blob, &size, 0)) {
    return StatusError("NCryptExportKey", st);
  }
  // The second call reports the bytes it wrote, which may be fewer than first announced; the
  // minimum keeps a larger report from growing the blob with bytes nobody wrote.
  blob.resize(std::min<size_t>(size, blob.size()));
  // 72 is the 8-byte header plus two coordinates of 32 bytes. The size is tested first, so the two
  // header reads stay inside the blob; another curve fails on the magic number or the length.
  if (blob.size() < 72 || ReadLe32(blob.data()) != pl::kEccPublicP256Magic ||
      ReadLe32(blob.data() + 4) != 32) {
    return base::New("clé publique non ECDSA P-256");
  }
  auto pub = PublicFromPoint(blob.data() + 8);
  if (!pub) return pub.error();
  pub_ = std::move(*pub);
  return {};
}

base::Result<std::string> Key::Sign(std::span<const uint8_t> digest) {
  if (digest.size() != 32 && digest.size() != 48 && digest.size() != 64) {
    return base::Fail(base::New("taille de condensé non supportée"));
  }
  std::array<uint8_t, 64> raw{};
  {
    // Held over both calls, so that Close or Delete on another thread cannot free the handle
    // between asking the size and signing.
    std::lock_guard lock(mu_);
    uint32_t size = 0;
    if (auto st = storage_->SignHash(handle_.get(), digest, {}, &size, 0)) {
      return base::Fail(StatusError("NCryptSignHash(taille)", st));
    }
    // The provider answers with r and s side by side, 32 bytes each, which is just what raw holds.
    if (size != 64) return base::Fail(base::New("taille de signature inattendue"));
    if (auto st = storage_->SignHash(handle_.get(), digest, raw, &size, 0)) {
      return base::Fail(StatusError("NCryptSignHash", st));
    }
  }
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On this path they are therefore still
  // owned here and freed one by one; later, freeing sig frees them too.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return base::Fail(base::New(OpenSslErrorText()));
  }
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return base::Fail(base::New(OpenSslErrorText()));
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

void Key::Close() {
  std::lock_guard lock(mu_);
  handle_.Reset();
  provider_.Reset();
}

// Release gives up the handle without freeing it, so handle_ does not free it a second time. The
// provider is let go even when the deletion fails.
base::Error Key::Delete() {
  std::lock_guard lock(mu_);
  // The deletion frees the key handle, whatever its outcome.
  pl::SecurityStatus st = storage_->DeleteKey(handle_.Release(), 0);
  provider_.Reset();
  if (st) return StatusError("NCryptDeleteKey", st);
  return {};
}

base::Result<std::shared_ptr<Key>> CreateKey(std::shared_ptr<pl::KeyStorage> storage,
                                             std::string_view provider, std::string_view name,
                                             bool machine) {
  base::Result<pl::UniqueNcryptHandle> prov = OpenProvider(*storage, provider);
  if (!prov) return base::Fail(prov.error());
  // Declared after prov, so an early return destroys it first and the key handle goes before its
  // provider.
  pl::UniqueNcryptHandle handle(*storage);
  // The overwrite flag makes a stored key of the same name give way to the new one.
  if (auto st =
          storage->CreatePersistedKey(prov->get(), handle.Put(), pl::kAlgorithmEcdsaP256, name, 0,
                                      pl::kOverwriteKeyFlag | MachineFlag(machine))) {
    return base::Fail(StatusError("NCryptCreatePersistedKey", st));
  }
  // A created key cannot be used until it is finalised, so this comes before the export.
  if (auto st = storage->FinalizeKey(handle.get(), pl::kSilentFlag)) {
    return base::Fail(StatusError("NCryptFinalizeKey", st));
  }
  std::shared_ptr<Key> key(new Key(storage, std::move(*prov), std::move(handle),
                                   std::string(provider), std::string(name), machine));
  if (base::Error err = key->ExportPublic()) {
    // The key was made for nothing: it goes again, and a failure of that goes with the cause.
    return base::Fail(base::Join(err, key->Delete()));
  }
  return key;
}

base::Result<std::shared_ptr<Key>> OpenKey(std::shared_ptr<pl::KeyStorage> storage,
                                           std::string_view provider, std::string_view name,
                                           bool machine) {
  base::Result<pl::UniqueNcryptHandle> prov = OpenProvider(*storage, provider);
  if (!prov) return base::Fail(prov.error());
  pl::UniqueNcryptHandle handle(*storage);
  if (auto st = storage->OpenKey(prov->get(), handle.Put(), name, 0,
                                 pl::kSilentFlag | MachineFlag(machine))) {
    if (st == pl::kNteBadKeyset) return base::Fail(ErrKeyNotFound);
    return base::Fail(StatusError("NCryptOpenKey", st));
  }
  std::shared_ptr<Key> key(new Key(storage, std::move(*prov), std::move(handle),
                                   std::string(provider), std::string(name), machine));
  // On a failure the key is closed as it goes; it stays stored.
  if (base::Error err = key->ExportPublic()) return base::Fail(err);
  return key;
}

// Any provider name other than the platform one counts as software.
std::string StorageOf(std::string_view provider) {
  return provider == pl::kPlatformCryptoProvider ? "TPM" : "SOFTWARE_KSP";
}

}  // namespace vls::identity
