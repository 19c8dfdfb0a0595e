// The file operations on Windows.
#ifdef _WIN32
#include <windows.h>

#include <cerrno>

#include "agent/internal/session/services/transfer_files.hpp"
#include "base/file_calls.hpp"
#include "base/random.hpp"

namespace vls::session {
namespace {

// Bounds the search for a free name; CreatePartial then fails with EEXIST.
constexpr int kPartialAttempts = 100;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochIntervals = 116444736000000000LL;

// Call it straight after the failing call, as another system call may overwrite the thread's last
// error.
FileFailure LastFailure(const char* op) { return {base::file_calls::ErrnoOf(GetLastError()), op}; }

// "\\server\share\..." and "\\.\device", "\\?\..." name no local file that a download may read.
bool NetworkOrDevicePath(const std::wstring& path) {
  // Windows takes either slash, so "//server/share" matches too, while "C:\dir" and "\dir" do not.
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
         (path[1] == L'\\' || path[1] == L'/');
}

// Owns the handle. INVALID_HANDLE_VALUE means closed, and the destructor then leaves it alone.
class WindowsFile final : public TransferFile {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  std::optional<FileFacts> Facts(FileFailure* failure) override {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(handle_, &info)) {
      *failure = LastFailure("stat");
      return std::nullopt;
    }
    FileFacts facts;
    facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A pipe or a character device is neither folder nor regular, which makes OpenForDownload
    // refuse it.
    facts.regular = !facts.folder && GetFileType(handle_) == FILE_TYPE_DISK;
    if (facts.regular) {
      // The high half is widened before the shift, since shifting a 32-bit value by 32 is
      // undefined. High 1 and low 0 give 4294967296.
      facts.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                        info.nFileSizeLow);
    }
    const int64_t intervals =
        static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime);
    // 10000000 intervals make one second: 116444736010000000 gives 1.
    facts.modified = (intervals - kUnixEpochIntervals) / 10000000;
    return facts;
  }

  // The size must fit a DWORD. At the end of a file ReadFile succeeds with n at 0, which is the
  // end mark callers expect.
  int64_t Read(char* data, size_t size, FileFailure* failure) override {
    DWORD n = 0;
    if (!ReadFile(handle_, data, static_cast<DWORD>(size), &n, nullptr)) {
      *failure = LastFailure("read");
      return -1;
    }
    return n;
  }

  bool Write(std::string_view data, FileFailure* failure) override {
    while (!data.empty()) {
      DWORD n = 0;
      // A write that makes no progress ends the loop instead of repeating forever.
      if (!WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) ||
          n == 0) {
        *failure = LastFailure("write");
        return false;
      }
      // A short write goes on with the rest: 4 of 10 bytes written leaves 6.
      data.remove_prefix(n);
    }
    return true;
  }

  bool Close(FileFailure* failure) override {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const BOOL ok = CloseHandle(handle_);
    // Cleared before the result is looked at, so that even after a failed close the destructor
    // does not close the handle again.
    handle_ = INVALID_HANDLE_VALUE;
    if (!ok) {
      *failure = LastFailure("close");
      return false;
    }
    return true;
  }

 private:
  HANDLE handle_;
};

}  // namespace

// The path is checked by name before the open, so no server is contacted for a UNC path; the kind
// of file is then checked on the handle. All sharing is granted, so other programs may write,
// rename or delete the file during the download.
std::optional<OpenedFile> OpenForDownload(const std::filesystem::path& path, FileFailure* failure) {
  const std::wstring name = path.wstring();
  if (NetworkOrDevicePath(name)) {
    *failure = {EINVAL, "open"};
    return std::nullopt;
  }
  // Backup semantics let a folder open too, so that it gets its own answer.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *failure = LastFailure("open");
    return std::nullopt;
  }
  // The object owns the handle from here, so the early returns below close it.
  auto file = std::make_unique<WindowsFile>(handle);
  std::optional<FileFacts> facts = file->Facts(failure);
  if (!facts) return std::nullopt;
  if (!facts->regular && !facts->folder) {
    *failure = {EINVAL, "open"};
    return std::nullopt;
  }
  return OpenedFile{std::move(file), *facts};
}

std::optional<PartialFile> CreatePartial(const std::filesystem::path& folder,
                                         FileFailure* failure) {
  for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
    const std::filesystem::path path = folder / PartialName(base::SystemRandom().Uint64());
    // CREATE_NEW makes the check for an existing name and the creation one step. Delete sharing is
    // not granted, so the file must be closed before RenameNoReplace can move it.
    HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return PartialFile{std::make_unique<WindowsFile>(handle), path};
    }
    // Only a name already in use is worth another draw; any other error ends the attempts at once.
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      *failure = {base::file_calls::ErrnoOf(code), "create"};
      return std::nullopt;
    }
  }
  *failure = {EEXIST, "create"};
  return std::nullopt;
}

// The flags also leave out MOVEFILE_COPY_ALLOWED, so a file cannot be moved to another volume.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     FileFailure* failure) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name fails with ERROR_ALREADY_EXISTS.
  if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), 0)) return true;
  *failure = LastFailure("rename");
  return false;
}

}  // namespace vls::session
#endif
