// A set of pinned X.509 certificates, owned, and the OpenSSL trust store made of them.
//
// The pool is the only trust of a connection to the gateway: a store made by NewStore holds
// these certificates and no system roots, and verifies with X509_V_FLAG_PARTIAL_CHAIN, so a
// pinned intermediate CA anchors a chain by itself (its own issuer need not be known). The TLS
// layer hands that store to its SSL_CTX (SSL_CTX_set_cert_store takes ownership).
//
// A CertPool is a value: copies share the certificates (reference counted by OpenSSL, which
// makes them safe to read from several threads); Add is not to race with readers of the same
// object.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "base/errors.hpp"

namespace vls::config {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

class CertPool {
 public:
  CertPool() = default;
  CertPool(const CertPool& other);
  CertPool& operator=(const CertPool& other);
  CertPool(CertPool&&) noexcept = default;
  CertPool& operator=(CertPool&&) noexcept = default;

  // Adds `cert`, taking ownership of it.
  void Add(X509Ptr cert);

  std::size_t size() const { return certs_.size(); }
  bool empty() const { return certs_.empty(); }
  // The certificates in the order they were added; owned by the pool.
  const std::vector<X509Ptr>& certificates() const { return certs_; }

  // A new store trusting exactly the pool's certificates, with partial-chain verification on.
  // Null only when OpenSSL cannot allocate it.
  X509StorePtr NewStore() const;

  // Verifies `leaf` with the untrusted `intermediates` against the pool, as the TLS layer will
  // (partial chains allowed, validity periods checked at the current time). The error carries
  // OpenSSL's verification text, for example "unable to get local issuer certificate".
  base::Error Verify(X509* leaf, const std::vector<X509*>& intermediates = {}) const;

 private:
  std::vector<X509Ptr> certs_;
};

}  // namespace vls::config
