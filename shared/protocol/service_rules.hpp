// The rules that session service messages and file chunks share: transfer identifiers, paths
// on the PC and file names, and the limits of transfers.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace vls::protocol {

// The largest file that may be transferred either way (512 MiB).
inline constexpr std::int64_t kMaxTransferSize = 512LL * 1024 * 1024;
inline constexpr std::size_t kTransferIDSize = 36;
inline constexpr std::size_t kMaxPathSize = 1024;

// A transfer identifier: the lower-case text form of a UUID (36 bytes, "-" at positions 8, 13,
// 18 and 23, a digit or a letter from a to f everywhere else), whatever its version.
bool ValidTransferID(std::string_view id);

// The path rule: `path` is empty and `allow_empty`, or 1 to 1024 bytes of valid UTF-8 without
// a character below U+0020 or U+007F. Fails with "chemin invalide".
base::Error CheckPath(std::string_view path, bool allow_empty);

// The file-name rule: not empty, neither "." nor "..", valid UTF-8, fewer than 256 characters,
// none of \ / : * ? " < > | and no character below U+0020 or U+007F. A name that passes names a
// file inside the folder it is joined to, never another place.
bool ValidFileName(std::string_view name);

namespace detail {
// Whether `text` holds a character below U+0020 or U+007F.
bool HasControlCharacter(std::string_view text);
}  // namespace detail

}  // namespace vls::protocol
