// The file calls of the C library on both systems, for the few places that work with file
// descriptors (the atomic write, the rotating log): POSIX on Linux, the C runtime's _wopen
// family on Windows, whose paths are UTF-16 and whose files are opened in binary mode and not
// inherited by children. Every call returns -1 and sets errno on failure.
//
// On Windows a file is opened with every sharing right, deletion's included, as POSIX files
// are: a reader (the status command reading the health file) must not make the writer's
// atomic replacement of that file fail.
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
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vls::base::file_calls {

#ifdef _WIN32
inline constexpr int kRead = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
inline constexpr int kWriteNew = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
inline constexpr int kAppend = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
using FileInfo = struct _stat64;

// The errno value nearest to a Win32 error code.
inline int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// One of the three ways above (kRead, kWriteNew, kAppend). The C runtime's permission bits
// only say whether a file it creates may be written.
inline int Open(const wchar_t* path, int flags, mode_t mode = 0) {
  const bool append = (flags & _O_APPEND) != 0;
  const bool write = (flags & (_O_WRONLY | _O_RDWR)) != 0;
  // Appending is the C runtime's: it moves to the end before each write.
  const DWORD access = write ? GENERIC_WRITE : GENERIC_READ;
  const DWORD disposition = !(flags & _O_CREAT)  ? OPEN_EXISTING
                            : (flags & _O_TRUNC) ? CREATE_ALWAYS
                                                 : OPEN_ALWAYS;
  const DWORD attributes =
      (mode & 0200) || !write ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   (write ? 0 : _O_RDONLY) | (append ? _O_APPEND : 0) | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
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

// Renames `from` over `to`, replacing it, as POSIX does: with the POSIX semantics of Windows 10
// (1607 and later), the name is replaced even while other programs hold the old file open, which
// a classic rename refuses. Where the system or its file system does not offer them, a classic
// rename (MoveFileEx), written through to the disk, tried again for a moment while the target
// is open elsewhere (a reader holds a small file for a moment only). The errno value of a
// failure is the nearest one to the Win32 code.
inline int RenameReplacing(const wchar_t* from, const wchar_t* to) {
  // FileRenameInfoEx, which mingw-w64's headers hide behind a version test no value passes.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  HANDLE file = CreateFileW(from, DELETE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  // The new name as the kernel reads it: a full path under \??\.
  std::wstring target(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(to, static_cast<DWORD>(target.size()), target.data(), nullptr);
  if (length >= target.size()) {
    target.resize(length);
    length = GetFullPathNameW(to, static_cast<DWORD>(target.size()), target.data(), nullptr);
  }
  bool renamed = false;
  if (length > 0 && length < target.size()) {
    target.resize(length);
    target.insert(0, L"\\??\\");
    const size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes +
                                      sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    renamed = SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                         static_cast<DWORD>(buffer.size())) != 0;
  }
  CloseHandle(file);
  if (renamed) return 0;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) ::Sleep(10);
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
  }
  errno = ErrnoOf(error);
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
