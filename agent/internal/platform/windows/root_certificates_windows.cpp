#include <windows.h>

#include "agent/internal/platform/root_certificates.hpp"
// after windows.h, which it needs
#include <wincrypt.h>

#include <memory>

#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};

}  // namespace

base::Result<SystemRoots> LoadSystemRoots() {
  std::unique_ptr<void, StoreCloser> store(CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) return base::Fail(FromLastError("CertOpenSystemStoreW"));
  SystemRoots roots;
  // Each call frees the previous context and returns the next one; the last returns null.
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store.get(), cert)) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
      roots.der.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded),
                             cert->cbCertEncoded);
    }
  }
  return roots;
}

}  // namespace vls::platform
