/*
 * Appends log data to a file that is rotated by size, falling back to the standard error stream.
 * sink_ steers each call: Write retries a failed opening, rotates when the limit would be passed,
 * then writes to the sink that results. OpenLive alone makes the sink live, setting fd_ and size_
 * with it. Callers start with OpenRotating and end with Close or the destructor.
 */
#include "agent/internal/logging/rotating_file.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "agent/internal/config/files.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/file_calls.hpp"

namespace vls::logging {

namespace fs = std::filesystem;
namespace calls = base::file_calls;

constexpr int kStandardErrorFd = 2;

RotatingFile::~RotatingFile() {
  // Close and a failed reopening leave -1 here, so no descriptor is closed twice.
  if (fd_ >= 0) calls::Close(fd_);
}

base::Error RotatingFile::OpenLive() {
  int fd = calls::Open(path_.c_str(), calls::kAppend, 0600);
  if (fd < 0) return platform::FromErrno(errno, fmt::format("open {}", path_.string()));
  calls::FileInfo st{};
  if (calls::StatFile(fd, &st) != 0) {
    // errno is read before Close, which may overwrite it.
    base::Error err = platform::FromErrno(errno, fmt::format("stat {}", path_.string()));
    calls::Close(fd);
    return err;
  }
  fd_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
  sink_ = Sink::kLive;
  return base::Error();
}

fs::path RotatingFile::Generation(int n) const {
  fs::path name = path_;
  name += "." + std::to_string(n);
  return name;
}

bool RotatingFile::RotationDue() const {
  return !renameFailedAt_ || clock_.Since(*renameFailedAt_) >= kRenameRetry;
}

void RotatingFile::Rotate() {
  calls::Close(fd_);
  fd_ = -1;
  fs::path aside = path_;
  aside += ".rotating";
  if (calls::RenameReplacing(path_.c_str(), aside.c_str()) != 0) {
    // Nothing moved: the same file is reopened and goes on growing until a later try works.
    renameFailedAt_ = clock_.Monotonic();
  } else {
    renameFailedAt_.reset();
    std::error_code ignored;
    fs::remove(Generation(kGenerations), ignored);
    // Runs from the old end so that each target is already free: 8 to 9, then 7 to 8, down to 1 to
    // 2. Counting upwards would overwrite .2 with .1 and carry that one file along.
    for (int n = kGenerations - 1; n >= 1; --n) {
      calls::RenameReplacing(Generation(n).c_str(), Generation(n + 1).c_str());
    }
    calls::RenameReplacing(aside.c_str(), Generation(1).c_str());
  }
  if (OpenLive()) sink_ = Sink::kStandardError;
}

WriteResult RotatingFile::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_ == Sink::kClosed) return {0, platform::ErrInvalidParameter};
  // Without a live file only the reopening is tried again: rotating now would shift the
  // generations once more for nothing and lose the oldest each time.
  if (sink_ == Sink::kStandardError && !OpenLive()) renameFailedAt_.reset();
  if (sink_ == Sink::kLive && size_ + static_cast<int64_t>(data.size()) > kRotateSize &&
      RotationDue()) {
    Rotate();
  }
  // Checked after the rotation, which may itself have ended on standard error.
  if (sink_ != Sink::kLive) return WriteAll(kStandardErrorFd, data);
  WriteResult result = WriteAll(fd_, data);
  size_ += static_cast<int64_t>(result.count);
  return result;
}

base::Error RotatingFile::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  switch (sink_) {
    case Sink::kClosed:
      return platform::ErrInvalidParameter;
    case Sink::kStandardError:
      sink_ = Sink::kClosed;
      return base::Error();
    case Sink::kLive:
      break;
  }
  // The state is cleared first, so a failing close still counts as closed and the number is not
  // closed again.
  const int fd = fd_;
  fd_ = -1;
  sink_ = Sink::kClosed;
  if (calls::Close(fd) != 0)
    return platform::FromErrno(errno, fmt::format("close {}", path_.string()));
  return base::Error();
}

base::Result<std::shared_ptr<RotatingFile>> OpenRotating(const fs::path& dir, std::string_view name,
                                                         const base::Clock& clock) {
  if (base::Error err = config::MakeDirectories(dir, 0700)) return base::Fail(err);
  std::shared_ptr<RotatingFile> file(new RotatingFile(dir / fs::path(name), clock));
  // OpenLive needs the lock held. Being declared after file, it is released before a failure
  // destroys the mutex.
  std::lock_guard<std::mutex> lock(file->mu_);
  if (base::Error err = file->OpenLive()) return base::Fail(err);
  return file;
}

}  // namespace vls::logging
