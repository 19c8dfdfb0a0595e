#include "agent/internal/platform/linux/tpm_keys_linux.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <string>

namespace vls::platform {
namespace {

// Every fetch of the TPM's context asks for the TPM's own implementation.
constexpr const char* kTpmProperties = "provider=tpm2";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

}  // namespace

std::unique_ptr<TpmKeys> TpmKeys::Connect() {
  // Without a TCTI named, the provider would probe its default list (device files, a resource
  // manager on the system bus, simulators on a loopback port): no TPM is taken by surprise.
  const char* tcti = std::getenv(std::string(kTpmTctiVariable).c_str());
  if (!tcti || !*tcti) return nullptr;
  OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  if (!context) return nullptr;
  // The provider reaches the TPM as it loads: an unreachable TPM fails the load.
  OSSL_PROVIDER* provider = OSSL_PROVIDER_load(context, "tpm2");
  ERR_clear_error();
  if (!provider) {
    OSSL_LIB_CTX_free(context);
    return nullptr;
  }
  return std::unique_ptr<TpmKeys>(new TpmKeys(context, provider));
}

TpmKeys::TpmKeys(OSSL_LIB_CTX* context, OSSL_PROVIDER* provider)
    : context_(context), provider_(provider) {}

TpmKeys::~TpmKeys() {
  OSSL_PROVIDER_unload(provider_);
  OSSL_LIB_CTX_free(context_);
}

SecurityStatus TpmKeys::Generate(std::string* wrapped, P256Point* point) {
  std::lock_guard lock(mu_);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(context_, "EC", kTpmProperties);
  if (!ctx) return kNteFail;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* made = nullptr;
  bool ok = EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_params(ctx, params) == 1 &&
            EVP_PKEY_generate(ctx, &made) == 1;
  EVP_PKEY_CTX_free(ctx);
  Pkey key(made);
  if (!ok || !key) {
    ERR_clear_error();
    return kNteFail;
  }
  if (SecurityStatus status = P256PointOf(key.get(), point)) return status;

  BIO* mem = BIO_new(BIO_s_mem());
  if (!mem) return kNteNoMemory;
  ok = PEM_write_bio_PrivateKey_ex(mem, key.get(), nullptr, nullptr, 0, nullptr, nullptr, context_,
                                   kTpmProperties) == 1;
  char* data = nullptr;
  long size = BIO_get_mem_data(mem, &data);
  if (ok && size > 0) wrapped->assign(data, static_cast<size_t>(size));
  BIO_free(mem);
  ERR_clear_error();
  return ok && size > 0 ? kStatusSuccess : kNteFail;
}

SecurityStatus TpmKeys::PublicPoint(std::string_view wrapped, P256Point* point) {
  std::lock_guard lock(mu_);
  Pkey key(Load(wrapped));
  if (!key) return kNteBadData;
  return P256PointOf(key.get(), point);
}

SecurityStatus TpmKeys::Sign(std::string_view wrapped, std::span<const uint8_t, 32> value,
                             std::span<uint8_t, 64> rs) {
  std::lock_guard lock(mu_);
  Pkey key(Load(wrapped));
  if (!key) return kNteBadData;
  SecurityStatus status = SignP256(context_, kTpmProperties, key.get(), value, rs);
  ERR_clear_error();
  return status;
}

EVP_PKEY* TpmKeys::Load(std::string_view wrapped) {
  BIO* in = BIO_new_mem_buf(wrapped.data(), static_cast<int>(wrapped.size()));
  if (!in) return nullptr;
  EVP_PKEY* key =
      PEM_read_bio_PrivateKey_ex(in, nullptr, nullptr, nullptr, context_, kTpmProperties);
  BIO_free(in);
  ERR_clear_error();
  // Only the TPM's own keys: a key that some other decoder made of the text would sign in
  // this process.
  if (key && EVP_PKEY_get0_provider(key) != provider_) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace vls::platform
