// What the key storage's two providers do alike with an OpenSSL P-256 key, wherever it lives
// (in this process, or in a TPM behind a provider): read its public point, sign a digest.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <span>

#include "agent/internal/platform/key_storage.hpp"

namespace vls::platform {

// X then Y, 32 bytes each, big-endian.
using P256Point = std::array<uint8_t, 64>;

// The public point of `key`; NTE_BAD_DATA when it is no P-256 key.
SecurityStatus P256PointOf(EVP_PKEY* key, P256Point* point);

// Signs `digest` with `key`, the operation fetched from `context` under `properties` (null for
// the process's default): r then s, 32 bytes each, into `rs`.
SecurityStatus SignP256(OSSL_LIB_CTX* context, const char* properties, EVP_PKEY* key,
                        std::span<const uint8_t> digest, std::span<uint8_t, 64> rs);

}  // namespace vls::platform
