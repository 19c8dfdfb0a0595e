// Config::Validate and Config::CAPool.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/url/parse.hpp>
#include <climits>
#include <cstddef>
#include <memory>
#include <string>

#include "agent/internal/config/records.hpp"
#include "base/unicode.hpp"

namespace vls::config {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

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
  if (server_ca_pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return base::Fail(base::New("CA serveur invalide: texte PEM trop long"));
  }
  std::unique_ptr<BIO, BioDeleter> bio(
      BIO_new_mem_buf(server_ca_pem.data(), static_cast<int>(server_ca_pem.size())));
  if (!bio) return base::Fail(base::New("mémoire insuffisante pour lire la CA serveur"));
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      const unsigned long code = ERR_peek_last_error();
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;  // no further block
      }
      // A block that begins but is not well-formed PEM (bad base64, no end line) does not parse
      // either: refusing it beats silently trusting less than the text says.
      return base::Fail(base::Errorf("CA serveur invalide: {}", TakeOpenSSLError("PEM illisible")));
    }
    // The label (name) is deliberately not looked at: every block must be a certificate.
    base::Result<X509Ptr> cert = ParseCertificate(data, length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!cert) return base::Fail(base::Errorf("CA serveur invalide: {}", cert.error()));
    if (!IsCA(cert->get())) return base::Fail(base::New("le certificat épinglé n'est pas une CA"));
    pool.Add(std::move(*cert));
  }
  if (pool.empty()) return base::Fail(base::New("aucune CA serveur épinglée"));
  return pool;
}

}  // namespace vls::config
