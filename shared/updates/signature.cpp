#include "shared/updates/signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace vls::updates {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool VerifyEd25519(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no digest: the message is signed whole (PureEdDSA).
  static constexpr std::uint8_t kEmpty = 0;
  const bool ok = pkey && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                   message.empty() ? &kEmpty : message.data(), message.size()) == 1;
  // A refusal leaves entries in this thread's OpenSSL error queue; they mean nothing to the
  // next user of the queue.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace vls::updates
