// Reading and writing the files of the data directory.
//
// WriteFileAtomic is the one way every state file of the system is written: a reader, or a
// restart after a power loss, sees either the whole previous content or the whole new one,
// never a mix, an empty file or a truncated one.
//
// Errors name the operation and the path ("open /x/state/agent.json: ...") and wrap the
// platform's error (platform/system_error.hpp). A missing file is recognised with
// `base::Is(err, config::ErrNotExist)`, through any wrapping callers add; every other failure
// (no access, a folder where a file should be, an I/O error) is not ErrNotExist, so "not there
// yet" (not enrolled, no setup request, no health file) stays distinct from "there but
// unreadable".
//
// No function here holds a lock or a cache; each may be called from any thread. Writers of one
// file share its temporary name, so a caller that writes one file from several threads
// serialises those writes itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/platform/system_error.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::config {

// A file or folder that does not exist (the platform's ERROR_FILE_NOT_FOUND sentinel).
inline const base::Error& ErrNotExist = platform::ErrNotExist;

// The whole content of the file at `path`.
base::Result<std::string> ReadFile(const std::filesystem::path& path);

// Creates `dir` and its missing parents with `mode` (before the umask), as Go's MkdirAll: no
// error when `dir` already is a folder; an error when it, or a parent, exists as something else.
base::Error MakeDirectories(const std::filesystem::path& dir, mode_t mode);

// How far a replacement by WriteFileAtomic survives a power loss. With kDurable and kOldOrNew the
// file then holds the whole previous content or the whole new one, never a mix, an empty or a
// truncated file. Readers that run meanwhile always see the old content or the new one.
enum class Durability {
  // The new content, once the call has returned: the rename is flushed too.
  kDurable,
  // The new content or the previous one: the rename reaches the disk in the system's own time.
  // For a file rewritten every few seconds, whose next write makes good a rename that a power
  // loss took back; it spares each write the folder's flush.
  kOldOrNew,
  // Nothing is flushed: content and rename reach the disk in the system's own time, and after a
  // power loss the file may be empty. For a file that is worth nothing after a power loss: the
  // health file, which every reader discards once it is 30 s old and which the service rewrites
  // as soon as it starts; it spares each write the waits of a flush.
  kNoFlush,
};

// Replaces the content of `path` by `data`:
//   1. creates the folder of `path` with its parents when missing (mode 0700);
//   2. writes `data` to `path` + ".tmp" (created or truncated, mode 0600) in one write and, but
//      with Durability::kNoFlush, flushes it to disk (fsync), so the rename below can never
//      publish a file whose blocks are not written yet;
//   3. renames it over `path` (on Windows a move that replaces it and is written through), then,
//      with Durability::kDurable, flushes the folder on Linux, so the rename itself survives a
//      power loss.
// A failure before the rename leaves `path` as it was and removes the temporary file. A failure
// of the folder's flush is returned too: `path` then already holds the new content, but it is
// not known to be durable.
base::Error WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                            Durability durability = Durability::kDurable);

namespace detail {

// A path as the system takes it: UTF-8 bytes on Linux, UTF-16 on Windows.
using NativePathChar = std::filesystem::path::value_type;

// The system calls of WriteFileAtomic's steps 2 and 3, as a table, so that a test can watch
// their order and make one of them fail. Each has the POSIX signature and errno convention (on
// Windows those of the C runtime's _wopen, _write, _commit and _close, and a rename that
// replaces the target, as MoveFileEx does).
struct AtomicWriteCalls {
  std::function<int(const NativePathChar* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const NativePathChar* from, const NativePathChar* to)> rename;
};

// The real calls.
const AtomicWriteCalls& SystemAtomicWriteCalls();

base::Error WriteFileAtomicWith(const AtomicWriteCalls& calls, const std::filesystem::path& path,
                                std::string_view data,
                                Durability durability = Durability::kDurable);

}  // namespace detail
}  // namespace vls::config
