// Registry hives in files, shared safely between processes.
//
// Layout under `folder` (the platform root's "registry" folder):
//   HKEY_LOCAL_MACHINE.json, HKEY_USERS.json       folder 0755, files 0644: readable by every
//                                                  user, changed only by their owner (root)
//   users/<uid>/HKEY_CURRENT_USER.json             users/ 1777, <uid>/ 0700, file 0600: each
//                                                  Linux user has a current-user hive of its own
// and beside each hive file a lock file "<hive>.lock". The format is hive_codec.hpp's.
//
// Writers take an exclusive flock on the lock file, read the hive, change it and replace the
// file atomically (temporary file in the same folder, fsync, rename, fsync of the folder), so a
// crash leaves either the old hive or the new one, and no writer of any process loses another's
// change. Readers take no lock: a rename makes every read see a whole hive. Every Load reads
// the file again; only the decoding is skipped when its bytes are those of the last decode.
//
// A hive file that cannot be decoded is an ERROR_BADDB error for every read and write; it is
// never overwritten (that would lose whatever it still holds).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/registry_tree.hpp"

namespace vls::platform {

std::shared_ptr<HiveStore> NewFileHiveStore(std::filesystem::path folder);

}  // namespace vls::platform
