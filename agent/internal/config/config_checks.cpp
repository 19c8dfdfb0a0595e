// Config::Validate and Config::CAPool.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/url/parse.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "agent/internal/config/records.hpp"
#include "base/pem.hpp"
#include "base/unicode.hpp"

namespace vls::config {
namespace {

// The earliest error of OpenSSL's queue, as "<library>: <reason>", and an empty queue after.
// The earliest is the root cause ("wrong tag"); later ones only say where it surfaced.
base::Error TakeOpenSSLError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::New(fallback);
  const char* lib = ERR_lib_error_string(code);
  const char* reason = ERR_reason_error_string(code);
  std::string text = reason ? reason : fmt::format("erreur OpenSSL {:#x}", code);
  if (lib) text = fmt::format("{}: {}", lib, text);
  return base::New(std::move(text));
}

// One block's bytes as a certificate, or the parser's error.
base::Result<X509Ptr> ParseCertificate(const unsigned char* data, long length) {
  const unsigned char* cursor = data;
  X509Ptr cert(d2i_X509(nullptr, &cursor, length));
  if (!cert) return base::Fail(TakeOpenSSLError("certificat X.509 illisible"));
  if (cursor != data + length) {
    return base::Fail(base::New("données superflues après le certificat"));
  }
  // Computing the extension flags also checks the extensions themselves; a certificate whose
  // extensions do not decode is as unusable as one that does not parse.
  if (X509_get_extension_flags(cert.get()) & EXFLAG_INVALID) {
    ERR_clear_error();
    return base::Fail(base::New("extensions X.509 invalides"));
  }
  return cert;
}

bool IsCA(X509* cert) { return (X509_get_extension_flags(cert) & EXFLAG_CA) != 0; }

bool HttpsWithHost(const std::string& text) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return false;
  if (base::ToLower(std::string(url->scheme())) != "https") return false;
  return url->has_authority() && !url->encoded_host().empty();
}

}  // namespace

base::Error Config::Validate() const {
  if (!HttpsWithHost(server_url)) return base::New("server_url doit être une URL https://");
  base::Result<CertPool> pool = CAPool();
  if (!pool) return pool.error();
  return base::Error();
}

base::Result<CertPool> Config::CAPool() const {
  CertPool pool;
  // Text that is not a well-formed PEM block is skipped like any text outside blocks; every
  // block must be a certificate, whatever its label says.
  for (const base::PemBlock& block : base::PemBlocks(server_ca_pem)) {
    base::Result<X509Ptr> cert =
        ParseCertificate(reinterpret_cast<const unsigned char*>(block.bytes.data()),
                         static_cast<long>(block.bytes.size()));
    if (!cert) return base::Fail(base::Errorf("CA serveur invalide: {}", cert.error()));
    if (!IsCA(cert->get())) return base::Fail(base::New("le certificat épinglé n'est pas une CA"));
    pool.Add(std::move(*cert));
  }
  if (pool.empty()) return base::Fail(base::New("aucune CA serveur épinglée"));
  return pool;
}

}  // namespace vls::config
