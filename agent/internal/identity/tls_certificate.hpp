// The TLS client certificate of the device: the chain stored by enrolment or renewal, with the
// device key as its private key.
//
// A ClientCertificate is a plain value shared by every TLS configuration that presents it;
// copies share the certificates and the key. `private_key` is the key's signing EVP_PKEY
// (Key::SigningKey): OpenSSL asks the key storage for each signature, the private scalar is
// never loaded into the TLS layer.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/identity/key.hpp"
#include "base/time.hpp"

namespace vls::identity {

struct ClientCertificate {
  // The certificates in DER, leaf first, in the order of the PEM text.
  std::vector<std::string> chain_der;
  // The parsed certificates, same order: the leaf (chain.front()) and those of the others that
  // parse.
  std::vector<std::shared_ptr<X509>> chain;
  std::shared_ptr<Key> key;
  std::shared_ptr<EVP_PKEY> private_key;

  X509* leaf() const { return chain.empty() ? nullptr : chain.front().get(); }
};

// The expiry (notAfter) of `cert`; nullopt when there is none or it cannot be read.
std::optional<base::Time> certificateExpiry(X509* cert);

}  // namespace vls::identity
