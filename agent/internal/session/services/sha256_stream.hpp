// A running SHA-256 of the bytes of a transfer, fed piece by piece.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace vls::session {

class Sha256Stream {
 public:
  Sha256Stream();
  void Add(std::string_view data);
  // The digest of everything added, as 64 lower-case hexadecimal digits.
  std::string HexDigest();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace vls::session
