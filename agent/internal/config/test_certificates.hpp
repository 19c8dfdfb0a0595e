// Certificates made on the fly for the tests of this package: EC keys, CA and leaf
// certificates, PEM text. Header-only; tests only.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "agent/internal/config/cert_pool.hpp"

namespace vls::config::testing {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

inline KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

enum class Kind {
  kCA,        // basicConstraints critical, CA:TRUE
  kLeaf,      // basicConstraints CA:FALSE
  kNoBasics,  // no basicConstraints at all
};

// A certificate for `cn` with `key`, signed by `issuer_key` under `issuer`'s name, or
// self-signed when `issuer` is null. Valid from an hour ago for a day.
inline X509Ptr NewCertificate(const std::string& cn, EVP_PKEY* key, Kind kind,
                              X509* issuer = nullptr, EVP_PKEY* issuer_key = nullptr) {
  static long serial = 1;
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const char* basics = kind == Kind::kCA     ? "critical,CA:TRUE"
                       : kind == Kind::kLeaf ? "CA:FALSE"
                                             : nullptr;
  if (basics) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, basics);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (kind == Kind::kCA) {
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

inline std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

inline std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// A self-signed CA certificate in PEM form, with a fresh key.
inline std::string NewCAPem(const std::string& cn) {
  KeyPtr key = NewKey();
  X509Ptr cert = NewCertificate(cn, key.get(), Kind::kCA);
  return Pem(cert.get());
}

}  // namespace vls::config::testing
