// The key storage on Linux, one PEM file (mode 0600) per persisted key:
//
//   <root>/keys/software/machine/<name>.pem     machine-wide keys of the software provider, in
//                                               this process's memory once opened (PKCS#8)
//   <root>/keys/software/users/<uid>/<name>.pem keys of user <uid>
//   <root>/keys/tpm/...                         the same for the TPM provider: each file holds
//                                               a key made in the TPM, as the TPM wrapped it
//                                               (TSS2 PRIVATE KEY); it signs in the TPM
//   <root>/keys/tpm-absent                      when this file exists, the machine has no
//                                               usable TPM: opening the TPM provider fails
//
// The TPM provider is there only when the environment names a TPM that answers
// (TPM2OPENSSL_TCTI, tpm_keys_linux.hpp); otherwise opening it is NTE_DEVICE_NOT_FOUND, as on a
// PC without a TPM.
//
// Key names are made of ASCII letters, digits, ".", "-" and "_" and do not start with "."; any
// other name is NTE_INVALID_PARAMETER, so a name can never reach outside its folder. Folders are
// made with mode 0700. A key file is written to a temporary file and renamed into place, so a
// reader never sees half a key.
//
// The Windows build's tests borrow it (stand_ins_for_tests.hpp): the machine's own key store is
// not a test's to fill. There it has no TPM provider (no OpenSSL provider is loaded there).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/key_storage.hpp"

namespace vls::platform {

std::shared_ptr<KeyStorage> NewLinuxKeyStorage(const std::filesystem::path& root);

// The file whose presence makes the TPM provider absent.
std::filesystem::path TpmAbsentMarker(const std::filesystem::path& root);

}  // namespace vls::platform
