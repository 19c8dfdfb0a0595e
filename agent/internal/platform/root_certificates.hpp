// The certificates the system trusts as roots for TLS (the tunnel's connection trusts them).
//
// Windows keeps them in its "ROOT" certificate store: the backend copies every certificate of
// it (CertOpenSystemStoreW, CertEnumCertificatesInStore), DER-encoded, on every call. On Linux
// OpenSSL's own folders (SSL_CTX_set_default_verify_paths) are the system's roots, and the
// backend says so instead of listing them; OpenSSL's compiled-in folders name nothing on a
// Windows PC.
//
// Thread safety: any thread.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace vls::platform {

struct SystemRoots {
  bool openssl_default_paths = false;  // use OpenSSL's own folders, `der` is empty
  std::vector<std::string> der;        // the certificates, DER-encoded
};

base::Result<SystemRoots> LoadSystemRoots();

}  // namespace vls::platform
