#include "agent/internal/identity/tls_certificate.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace vls::identity {
namespace {

// Every PEM block of the text as (type, DER), in order; text outside blocks is skipped.
std::vector<std::pair<std::string, std::string>> PemBlocks(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> blocks;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    blocks.emplace_back(name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  BIO_free(bio);
  return blocks;
}

base::Result<std::shared_ptr<X509>> ParseDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "certificat illisible";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    return base::Fail(base::Errorf("x509: {}", buf));
  }
  return std::shared_ptr<X509>(cert, X509_free);
}

}  // namespace

base::Result<ClientCertificate> Key::TLSCertificate(std::string_view chain_pem) {
  ClientCertificate out;
  for (auto& [type, der] : PemBlocks(chain_pem)) {
    if (type == "CERTIFICATE") out.chain_der.push_back(std::move(der));
  }
  if (out.chain_der.empty()) return base::Fail(base::New("chaîne de certificats vide"));
  for (const std::string& der : out.chain_der) {
    auto cert = ParseDer(der);
    if (!cert) return base::Fail(cert.error());
    out.chain.push_back(std::move(*cert));
  }
  EVP_PKEY* leaf_key = X509_get0_pubkey(out.leaf());
  if (!leaf_key || EVP_PKEY_eq(leaf_key, pub_.get()) != 1) {
    return base::Fail(base::New("le certificat ne correspond pas à la clé de l'agent"));
  }
  auto signing = SigningKey();
  if (!signing) return base::Fail(signing.error());
  out.key = shared_from_this();
  out.private_key = std::move(*signing);
  return out;
}

}  // namespace vls::identity
