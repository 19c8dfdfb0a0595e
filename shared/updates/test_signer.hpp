// An Ed25519 key pair for tests and fuzz targets, which sign manifests with keys of their own
// (the private half of the built-in release key is not part of the build). Not for production
// code: the private key lives in memory in the clear.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/json_codec.hpp"
#include "shared/updates/keys.hpp"

namespace vls::updates::testing {

class TestSigner {
 public:
  // A fresh random key.
  TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) { Init(); }
  // The key of a fixed 32-byte seed, for reproducible runs.
  explicit TestSigner(const std::array<std::uint8_t, 32>& seed)
      : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())) {
    Init();
  }

  const PublicKey& public_key() const { return public_key_; }

  base::json::Bytes Sign(std::string_view message) const {
    base::json::Bytes sig(64);
    std::size_t length = sig.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    static constexpr unsigned char kEmpty = 0;
    const auto* data =
        message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &length, data, message.size()) != 1) {
      throw std::runtime_error("Ed25519 signature failed");
    }
    return sig;
  }

 private:
  void Init() {
    if (!key_) throw std::runtime_error("Ed25519 key generation failed");
    std::size_t length = 32;
    public_key_.resize(length);
    if (EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &length) != 1 || length != 32) {
      throw std::runtime_error("Ed25519 public key unavailable");
    }
  }

  struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  PublicKey public_key_;
};

}  // namespace vls::updates::testing
