/*
 * Builds a certificate request for a key and returns it as PEM text. The request gets a fixed
 * common name and the public key in pub_, is signed over SHA-256 with what SigningKey yields, and
 * is written to a memory BIO. CreateKey and OpenKey fill pub_ before they hand out a key.
 */
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "agent/internal/identity/key.hpp"

namespace vls::identity {
namespace {

base::Error OpenSslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::New(std::string(what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Errorf("{}: {}", what, buf);
}

}  // namespace

base::Result<std::string> Key::CSR() {
  auto signing = SigningKey();
  if (!signing) return base::Fail(signing.error());
  X509_REQ* req = X509_REQ_new();
  if (!req) return base::Fail(OpenSslError("X509_REQ_new"));
  X509_NAME* subject = X509_REQ_get_subject_name(req);
  // The format writes its version 1 as 0. The subject belongs to req, so it is filled in place and
  // not freed separately.
  bool ok = X509_REQ_set_version(req, 0) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>("velisto-agent"), -1,
                                       -1, 0) == 1 &&
            X509_REQ_set_pubkey(req, pub_.get()) == 1;
  if (!ok) {
    X509_REQ_free(req);
    return base::Fail(OpenSslError("requête de certificat"));
  }
  if (X509_REQ_sign(req, signing->get(), EVP_sha256()) <= 0) {
    X509_REQ_free(req);
    return base::Fail(OpenSslError("signature de la requête de certificat"));
  }
  BIO* mem = BIO_new(BIO_s_mem());
  ok = mem && PEM_write_bio_X509_REQ(mem, req) == 1;
  X509_REQ_free(req);
  if (!ok) {
    BIO_free(mem);
    return base::Fail(OpenSslError("PEM de la requête de certificat"));
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(mem, &data);
  // data points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(mem);
  return pem;
}

}  // namespace vls::identity
