/*
 * Hashes data through OpenSSL's EVP calls: the constructor starts the digest, Add extends it and
 * HexDigest finishes it, so nothing may be added afterwards.
 */
#include "agent/internal/session/services/sha256_stream.hpp"

#include "base/hex.hpp"

namespace vls::session {

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void Sha256Stream::Add(std::string_view data) {
  EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

std::string Sha256Stream::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Sets size to 32 for SHA-256.
  EVP_DigestFinal_ex(ctx_.get(), digest, &size);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace vls::session
