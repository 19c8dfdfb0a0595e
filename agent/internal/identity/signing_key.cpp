// The bridge that lets OpenSSL sign with the device key: an EC key with a method of its own
// whose sign calls go to Key::Sign. OpenSSL 3.0 treats an EC key with a non-default method as a
// foreign key and keeps it on the legacy path, which calls the method for every ECDSA signature
// (TLS 1.2 and 1.3 CertificateVerify, X509_REQ_sign). The EC_KEY_METHOD calls are deprecated
// in OpenSSL 3 but are the form that works with the 3.0 TLS stack without writing a provider.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <mutex>

#include "agent/internal/identity/key.hpp"

namespace vls::identity {
namespace {

using Holder = std::shared_ptr<Key>;

void FreeHolder(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Holder*>(ptr);
}

int ExIndex() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeHolder);
  return index;
}

Key* KeyOf(EC_KEY* ec) {
  auto* holder = static_cast<Holder*>(EC_KEY_get_ex_data(ec, ExIndex()));
  return holder ? holder->get() : nullptr;
}

int SignCallback(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen,
                 const BIGNUM*, const BIGNUM*, EC_KEY* ec) {
  Key* key = KeyOf(ec);
  if (!key || dlen < 0) return 0;
  auto der = key->Sign({dgst, static_cast<size_t>(dlen)});
  if (!der || der->size() > static_cast<size_t>(ECDSA_size(ec))) return 0;
  std::memcpy(sig, der->data(), der->size());
  *siglen = static_cast<unsigned int>(der->size());
  return 1;
}

ECDSA_SIG* SignSigCallback(const unsigned char* dgst, int dlen, const BIGNUM*, const BIGNUM*,
                           EC_KEY* ec) {
  Key* key = KeyOf(ec);
  if (!key || dlen < 0) return nullptr;
  auto der = key->Sign({dgst, static_cast<size_t>(dlen)});
  if (!der) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  return d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der->size()));
}

const EC_KEY_METHOD* Method() {
  static const EC_KEY_METHOD* method = [] {
    EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*,
                const BIGNUM*, EC_KEY*) = nullptr;
    int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
    ECDSA_SIG* (*sign_sig)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) =
        nullptr;
    EC_KEY_METHOD_get_sign(m, &sign, &setup, &sign_sig);
    EC_KEY_METHOD_set_sign(m, SignCallback, setup, SignSigCallback);
    return m;
  }();
  return method;
}

}  // namespace

base::Result<std::shared_ptr<EVP_PKEY>> Key::SigningKey() {
  uint8_t point[65];
  size_t point_len = 0;
  if (!pub_ || EVP_PKEY_get_octet_string_param(pub_.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                               sizeof point, &point_len) != 1) {
    return base::Fail(base::New("clé publique absente"));
  }
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (!ec) return base::Fail(base::New("EC_KEY_new_by_curve_name"));
  EC_POINT* pt = EC_POINT_new(EC_KEY_get0_group(ec));
  bool ok = pt && EC_KEY_set_method(ec, Method()) == 1 &&
            EC_POINT_oct2point(EC_KEY_get0_group(ec), pt, point, point_len, nullptr) == 1 &&
            EC_KEY_set_public_key(ec, pt) == 1;
  EC_POINT_free(pt);
  if (ok) {
    auto* holder = new Holder(shared_from_this());
    if (EC_KEY_set_ex_data(ec, ExIndex(), holder) != 1) {
      delete holder;
      ok = false;
    }
  }
  EVP_PKEY* pkey = ok ? EVP_PKEY_new() : nullptr;
  if (!pkey || EVP_PKEY_assign_EC_KEY(pkey, ec) != 1) {
    EVP_PKEY_free(pkey);
    EC_KEY_free(ec);
    return base::Fail(base::New("clé de signature OpenSSL impossible à construire"));
  }
  return std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free);
}

}  // namespace vls::identity
