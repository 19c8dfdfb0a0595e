/*
 * Reads the public point of an OpenSSL P-256 key and signs digests with it, converting OpenSSL's
 * encodings to fixed-size arrays.
 */
#include "agent/internal/platform/linux/p256_keys_linux.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace vls::platform {

SecurityStatus P256PointOf(EVP_PKEY* key, P256Point* point) {
  uint8_t encoded[65];
  size_t length = 0;
  // The uncompressed form is the byte 0x04, then X and Y: 1 + 32 + 32 = 65 bytes.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                      &length) != 1 ||
      length != sizeof encoded || encoded[0] != 0x04) {
    return kNteBadData;
  }
  std::memcpy(point->data(), encoded + 1, point->size());
  return kStatusSuccess;
}

SecurityStatus SignP256(OSSL_LIB_CTX* context, const char* properties, EVP_PKEY* key,
                        std::span<const uint8_t> digest, std::span<uint8_t, 64> rs) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(context, key, properties);
  if (!ctx) return kNteNoMemory;
  std::vector<uint8_t> der(128);
  // Goes in as the buffer's capacity and comes back as the signature's length; a P-256 signature
  // in DER takes at most 72 bytes.
  size_t der_len = der.size();
  bool ok = EVP_PKEY_sign_init(ctx) == 1 &&
            EVP_PKEY_sign(ctx, der.data(), &der_len, digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return kNteFail;
  const uint8_t* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
  if (!sig) return kNteFail;
  // DER drops leading zeros, so a 31-byte r is padded back to 32.
  ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32) == 32 &&
       BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  return ok ? kStatusSuccess : kNteFail;
}

}  // namespace vls::platform
