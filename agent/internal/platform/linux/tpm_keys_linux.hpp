// The TPM 2.0 of the key storage's TPM provider on Linux: the one that the environment names
// through TPM2OPENSSL_TCTI (the variable from which OpenSSL's "tpm2" provider takes its TCTI,
// e.g. "swtpm:path=/run/swtpm/sock" or "device:/dev/tpmrm0"), reached through that provider in
// an OpenSSL library context of its own, so the rest of the process never picks its algorithms.
//
// A key is made inside the TPM and leaves it only as its TSS2 PRIVATE KEY PEM text: the private
// part wrapped by the TPM's storage key, of no use without that TPM. Nothing stays loaded in the
// TPM between two calls (a TPM has room for a few objects only): each use loads the wrapped key
// again, under the storage primary that the TPM derives anew each time from its own seed.
//
// Calls are serialised: the provider's TSS context serves one command at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/platform/linux/p256_keys_linux.hpp"

namespace vls::platform {

inline constexpr std::string_view kTpmTctiVariable = "TPM2OPENSSL_TCTI";

class TpmKeys {
 public:
  // The TPM that the environment names, or null when it names none or the provider cannot reach
  // it (no provider installed, nothing at the TCTI's address).
  static std::unique_ptr<TpmKeys> Connect();
  ~TpmKeys();
  TpmKeys(const TpmKeys&) = delete;
  TpmKeys& operator=(const TpmKeys&) = delete;

  // A new P-256 signing key made in the TPM: its wrapped PEM text and its public point.
  SecurityStatus Generate(std::string* wrapped, P256Point* point);
  // The public point of a wrapped key; NTE_BAD_DATA when the text is no key of this TPM.
  SecurityStatus PublicPoint(std::string_view wrapped, P256Point* point);
  // Signs `value` (a digest already cut or padded to the curve's 32 bytes) with a wrapped key:
  // r then s, 32 bytes each, into `rs` (64 bytes).
  SecurityStatus Sign(std::string_view wrapped, std::span<const uint8_t, 32> value,
                      std::span<uint8_t, 64> rs);

 private:
  TpmKeys(OSSL_LIB_CTX* context, OSSL_PROVIDER* provider);
  // The wrapped key loaded into the TPM, for the caller to free (which flushes it from the
  // TPM); null when the text is no key of this TPM. The caller holds mu_.
  EVP_PKEY* Load(std::string_view wrapped);

  std::mutex mu_;
  OSSL_LIB_CTX* const context_;
  OSSL_PROVIDER* const provider_;
};

}  // namespace vls::platform
