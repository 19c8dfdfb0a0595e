// The key storage on Linux: OpenSSL EC P-256 keys, one PEM file (mode 0600) per persisted key.
//
//   <root>/keys/tpm/machine/<name>.pem          machine-wide keys of the TPM provider
//   <root>/keys/tpm/users/<uid>/<name>.pem      keys of user <uid>
//   <root>/keys/software/...                    the same for the software provider
//   <root>/keys/tpm-absent                      when this file exists, the machine has no
//                                               usable TPM: opening the TPM provider fails
//
// Key names are made of ASCII letters, digits, ".", "-" and "_" and do not start with "."; any
// other name is NTE_INVALID_PARAMETER, so a name can never reach outside its folder. Folders are
// made with mode 0700. A key file is written to a temporary file and renamed into place, so a
// reader never sees half a key.
//
// The Windows build's tests borrow it (stand_ins_for_tests.hpp): the machine's own key store is
// not a test's to fill.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/key_storage.hpp"

namespace vls::platform {

std::shared_ptr<KeyStorage> NewLinuxKeyStorage(const std::filesystem::path& root);

// The file whose presence makes the TPM provider absent.
std::filesystem::path TpmAbsentMarker(const std::filesystem::path& root);

}  // namespace vls::platform
