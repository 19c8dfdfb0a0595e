// Device and CA certificates made on the fly for this package's tests, with the extensions the
// gateway puts in device certificates (or deliberately wrong ones). Header-only; tests only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/identity/tls_certificate.hpp"

namespace vls::core::testing {

inline std::shared_ptr<EVP_PKEY> NewKey() {
  return std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

struct CertSpec {
  std::string cn = "device";
  EVP_PKEY* key = nullptr;  // the subject's public key
  bool ca = false;
  std::string san;                 // "URI:urn:velisto:agent:a-1,DNS:x"; none when empty
  std::string eku;                 // "clientAuth"; none when empty
  long not_before = -3600;         // seconds from now
  long not_after = 60L * 86400;    // seconds from now
  X509* issuer = nullptr;          // self-signed when null
  EVP_PKEY* issuer_key = nullptr;  // the subject's own key when null
};

inline std::shared_ptr<X509> MakeCert(const CertSpec& spec) {
  static long serial = 1000;
  std::shared_ptr<X509> cert(X509_new(), X509_free);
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
  add(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (spec.ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  add(NID_subject_alt_name, spec.san);
  add(NID_ext_key_usage, spec.eku);
  X509_sign(cert.get(), spec.issuer_key ? spec.issuer_key : spec.key, EVP_sha256());
  return cert;
}

// The PEM text of a certificate (or of a private key), as the config tests make it.
using config::testing::Pem;

// A client certificate value of `chain` (leaf first), without a key: what the checks read.
inline identity::ClientCertificate ChainOf(std::vector<std::shared_ptr<X509>> chain) {
  identity::ClientCertificate out;
  out.chain = std::move(chain);
  return out;
}

}  // namespace vls::core::testing
