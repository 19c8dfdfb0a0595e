// The public keys that update manifests are verified with.
//
// A key list maps a key identifier (the `key_id` of a signed manifest) to a 32-byte Ed25519
// public key. The program's own list is built in (`PublicKeys`, a setting of the build: see
// release_keys.txt); tests and tools make lists of their own and pass them to `VerifyFor`.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vls::updates {

using PublicKey = std::vector<std::uint8_t>;
using KeyList = std::map<std::string, PublicKey, std::less<>>;

// The built-in key list as texts: key identifier to the key's 32 bytes in standard base64
// (44 characters). Generated at configure time from the file named by VLS_UPDATE_KEYS_FILE.
const std::map<std::string, std::string>& PublicKeys();

// Decodes a key list of texts. Every text must be standard base64 with padding and decode to
// exactly 32 bytes; the first entry that does not, in key order, fails the whole list with
// "clé publique <id> invalide" (no partial result).
base::Result<KeyList> ParseKeys(const std::map<std::string, std::string>& texts);

}  // namespace vls::updates
