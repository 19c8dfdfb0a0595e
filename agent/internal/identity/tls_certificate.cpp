#include "agent/internal/identity/tls_certificate.hpp"

#include <openssl/err.h>

#include "base/pem.hpp"

namespace vls::identity {
namespace {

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
  for (base::PemBlock& block : base::PemBlocks(chain_pem)) {
    if (block.type == "CERTIFICATE") out.chain_der.push_back(std::move(block.bytes));
  }
  if (out.chain_der.empty()) return base::Fail(base::New("chaîne de certificats vide"));
  // Only the leaf must parse; the other certificates are passed on as they are (one that does
  // not parse cannot be presented by the TLS layer, and is left to the gateway's verdict).
  auto leaf = ParseDer(out.chain_der.front());
  if (!leaf) return base::Fail(leaf.error());
  out.chain.push_back(std::move(*leaf));
  for (size_t i = 1; i < out.chain_der.size(); ++i) {
    if (auto cert = ParseDer(out.chain_der[i])) out.chain.push_back(std::move(*cert));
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

std::optional<base::Time> certificateExpiry(X509* cert) {
  if (!cert) return std::nullopt;
  // The span from the epoch, so no calendar function of the C library is needed.
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0),
                                                              &ASN1_TIME_free);
  int days = 0;
  int seconds = 0;
  if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), X509_get0_notAfter(cert)) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return base::Time::Unix(static_cast<int64_t>(days) * 86400 + seconds);
}

}  // namespace vls::identity
