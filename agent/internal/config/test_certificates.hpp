// Keys and certificates made on the fly for tests: EC keys, CA, intermediate and leaf
// certificates with the extensions the gateway puts in device certificates (or deliberately
// wrong ones), their PEM text, and pools read back from PEM files. Header-only, for the tests of
// every package.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "agent/internal/config/cert_pool.hpp"

namespace vls::config::testing {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A fresh P-256 key (it converts to a std::shared_ptr<EVP_PKEY> where one is kept).
inline KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

enum class Kind {
  kCA,        // basicConstraints critical, CA:TRUE; keyUsage critical, keyCertSign and cRLSign
  kLeaf,      // basicConstraints CA:FALSE
  kNoBasics,  // no basicConstraints at all
};

struct CertSpec {
  std::string cn = "device";
  EVP_PKEY* key = nullptr;  // the subject's public key
  Kind kind = Kind::kLeaf;
  std::string san;                 // "URI:urn:velisto:agent:a-1,DNS:x"; none when empty
  std::string eku;                 // "clientAuth"; none when empty
  long not_before = -3600;         // seconds from now
  long not_after = 60L * 86400;    // seconds from now
  X509* issuer = nullptr;          // self-signed when null
  EVP_PKEY* issuer_key = nullptr;  // the subject's own key when null
};

// The certificate `spec` describes, signed with SHA-256, with a serial number of its own (it
// converts to a std::shared_ptr<X509> where one is kept).
inline X509Ptr MakeCert(const CertSpec& spec) {
  static long serial = 1;
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.not_after);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), spec.issuer ? X509_get_subject_name(spec.issuer) : name);
  X509_set_pubkey(cert.get(), spec.key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, spec.issuer ? spec.issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    if (value.empty()) return;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext) X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (spec.kind != Kind::kNoBasics) {
    add(NID_basic_constraints, spec.kind == Kind::kCA ? "critical,CA:TRUE" : "CA:FALSE");
  }
  if (spec.kind == Kind::kCA) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  add(NID_subject_alt_name, spec.san);
  add(NID_ext_key_usage, spec.eku);
  X509_sign(cert.get(), spec.issuer_key ? spec.issuer_key : spec.key, EVP_sha256());
  return cert;
}

// A certificate for `cn` with `key`, signed by `issuer_key` under `issuer`'s name, or
// self-signed when `issuer` is null. Valid from an hour ago for a day.
inline X509Ptr NewCertificate(const std::string& cn, EVP_PKEY* key, Kind kind,
                              X509* issuer = nullptr, EVP_PKEY* issuer_key = nullptr) {
  return MakeCert({.cn = cn,
                   .key = key,
                   .kind = kind,
                   .not_after = 86400,
                   .issuer = issuer,
                   .issuer_key = issuer_key});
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

// The certificates of the PEM file `file` (an authority a test peer wrote), in a pool; empty
// when the file cannot be read.
inline CertPool PoolFromFile(const std::filesystem::path& file) {
  CertPool pool;
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  if (!bio) return pool;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    pool.Add(X509Ptr(cert));
  }
  return pool;
}

}  // namespace vls::config::testing
