/*
 * Holds certificates by reference count and checks chains against them with OpenSSL. Copying a
 * pool raises each certificate's count instead of duplicating it. Verify builds a fresh store
 * through NewStore on each call, so it sees whatever Add has put in since, and smart pointers
 * release the OpenSSL objects on the early returns.
 */
#include "agent/internal/config/cert_pool.hpp"

#include <openssl/x509_vfy.h>

#include <string>

namespace vls::config {
namespace {

struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
// Frees the stack but not the certificates in it: Verify pushes borrowed pointers, which stay with
// its caller.
struct CertStackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

// The count is raised before a second X509Ptr takes the same pointer; otherwise both owners would
// free one reference.
X509Ptr Share(const X509Ptr& cert) {
  X509_up_ref(cert.get());
  return X509Ptr(cert.get());
}

}  // namespace

CertPool::CertPool(const CertPool& other) {
  certs_.reserve(other.certs_.size());
  for (const X509Ptr& cert : other.certs_) certs_.push_back(Share(cert));
}

CertPool& CertPool::operator=(const CertPool& other) {
  if (this != &other) {
    CertPool copy(other);
    certs_ = std::move(copy.certs_);
  }
  return *this;
}

void CertPool::Add(X509Ptr cert) {
  if (cert) certs_.push_back(std::move(cert));
}

X509StorePtr CertPool::NewStore() const {
  X509StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  for (const X509Ptr& cert : certs_) {
    // The store takes its own reference; a duplicate certificate is not an error.
    X509_STORE_add_cert(store.get(), cert.get());
  }
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

base::Error CertPool::Verify(X509* leaf, const std::vector<X509*>& intermediates) const {
  if (!leaf) return base::New("aucun certificat à vérifier");
  X509StorePtr store = NewStore();
  std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
  std::unique_ptr<STACK_OF(X509), CertStackDeleter> chain(sk_X509_new_null());
  if (!store || !ctx || !chain) {
    return base::New("mémoire insuffisante pour vérifier le certificat");
  }
  for (X509* cert : intermediates) {
    if (!sk_X509_push(chain.get(), cert)) {
      return base::New("mémoire insuffisante pour vérifier le certificat");
    }
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, chain.get()) != 1) {
    return base::New("vérification du certificat impossible");
  }
  // Only 1 means verified: a failed chain gives 0 and an internal error may give a negative value,
  // which a plain truth test would accept.
  if (X509_verify_cert(ctx.get()) == 1) return base::Error();
  const int code = X509_STORE_CTX_get_error(ctx.get());
  return base::New(X509_verify_cert_error_string(code));
}

}  // namespace vls::config
