// Ed25519 signature verification through OpenSSL. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vls::updates {

// Whether `signature` is a valid plain Ed25519 signature (no pre-hashing, no context) of
// `message` under the 32-byte public key `key`. Keys and signatures of the wrong length, and
// keys that are no curve point, verify nothing.
bool VerifyEd25519(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace vls::updates
