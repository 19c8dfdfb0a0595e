// The file calls of the C library on both systems, for the few places that work with file
// descriptors (the atomic write, the rotating log): POSIX on Linux, the C runtime's _wopen
// family on Windows, whose paths are UTF-16 and whose files are opened in binary mode and not
// inherited by children. Every call returns -1 and sets errno on failure.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <filesystem>

namespace vls::base::file_calls {

#ifdef _WIN32
inline constexpr int kRead = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
inline constexpr int kWriteNew = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
inline constexpr int kAppend = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
using FileInfo = struct _stat64;

// The C runtime's permission bits only say whether the file may be written.
inline int Open(const wchar_t* path, int flags, mode_t mode = 0) {
  return ::_wopen(path, flags, (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD);
}
inline int StatPath(const wchar_t* path, FileInfo* info) { return ::_wstat64(path, info); }
inline int StatFile(int fd, FileInfo* info) { return ::_fstat64(fd, info); }
inline int MakeFolder(const wchar_t* path, mode_t) { return ::_wmkdir(path); }
inline int Remove(const wchar_t* path) { return ::_wunlink(path); }
inline ssize_t Read(int fd, void* data, size_t size) {
  return ::_read(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
inline ssize_t Write(int fd, const void* data, size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}
inline int Sync(int fd) { return ::_commit(fd); }
inline int Close(int fd) { return ::_close(fd); }

// Renames `from` over `to`, replacing it, written through to the disk (MoveFileEx); the errno
// value of a failure is the nearest one to the Win32 code.
inline int RenameReplacing(const wchar_t* from, const wchar_t* to) {
  if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    default:
      errno = EIO;
      break;
  }
  return -1;
}
#else
inline constexpr int kRead = O_RDONLY | O_CLOEXEC;
// O_NOFOLLOW: a link planted under a file's name must not redirect the write.
inline constexpr int kWriteNew = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
inline constexpr int kAppend = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
using FileInfo = struct stat;

inline int Open(const char* path, int flags, mode_t mode = 0) { return ::open(path, flags, mode); }
inline int StatPath(const char* path, FileInfo* info) { return ::stat(path, info); }
inline int StatFile(int fd, FileInfo* info) { return ::fstat(fd, info); }
inline int MakeFolder(const char* path, mode_t mode) { return ::mkdir(path, mode); }
inline int Remove(const char* path) { return ::unlink(path); }
inline ssize_t Read(int fd, void* data, size_t size) { return ::read(fd, data, size); }
inline ssize_t Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
inline int Sync(int fd) { return ::fsync(fd); }
inline int Close(int fd) { return ::close(fd); }
inline int RenameReplacing(const char* from, const char* to) { return ::rename(from, to); }
#endif

}  // namespace vls::base::file_calls
