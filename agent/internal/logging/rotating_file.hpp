// The service's log file: a writer that rotates at 10 MiB and keeps nine older generations.
//
// Files: the live file (say "agent.log") and its generations "agent.log.1" (the newest) to
// "agent.log.9" (the oldest), ten files at most. A Write that would take the live file beyond
// kRotateSize bytes first rotates: the live file is closed, ".9" removed, ".8" to ".1" each
// renamed one number up (missing ones skipped), the live file renamed to ".1", and a new empty
// live file opened. The threshold is strict: the file may reach exactly kRotateSize bytes, and a
// single record larger than that fills a fresh file by itself. Errors of the removals and
// renames are ignored; the oldest generation is lost at each rotation.
//
// The live file is renamed aside first ("agent.log.rotating"), and the generations move only
// once that worked: a live file that cannot be renamed (another program holding it open without
// delete sharing, an append-only file) keeps receiving lines past the limit, every generation
// stays as it is, and the rotation is tried again at most once a minute.
//
// When the new live file cannot be opened, lines go to the standard error stream (never closed
// by this writer) so that the pending line and the next ones are not lost. Each later Write then
// only tries to open the live file again, without rotating, so repeated failures never shift
// and destroy the older generations; once a live file is open, it rotates again only when that
// file reaches the limit.
//
// Thread safety: Write and Close may be called from any thread; they run under one mutex, so
// lines never interleave, and a Write that rotates holds every other writer for the duration of
// the renames. The writer is not used after Close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "agent/internal/logging/writer.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::logging {

class RotatingFile final : public Writer {
 public:
  static constexpr int64_t kRotateSize = 10 * 1024 * 1024;  // 10,485,760 bytes
  static constexpr int kGenerations = 9;
  static constexpr base::Duration kRenameRetry = std::chrono::minutes(1);

  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  ~RotatingFile() override;

  // Writes `data` whole to the live file (or to the standard error stream, see above), rotating
  // first when the live file would exceed kRotateSize. The bytes written count towards the live
  // file's size even when the write fails part way.
  WriteResult Write(std::string_view data) override;

  // Closes the live file and returns the error of closing. While lines go to the standard error
  // stream there is nothing to close (no error). A second Close, and a Write after Close, give
  // the platform's ErrInvalidParameter.
  base::Error Close();

  // The live file: the folder joined with the name.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend base::Result<std::shared_ptr<RotatingFile>> OpenRotating(const std::filesystem::path&,
                                                                  std::string_view,
                                                                  const base::Clock&);
  RotatingFile(std::filesystem::path path, const base::Clock& clock)
      : path_(std::move(path)), clock_(clock) {}

  enum class Sink { kClosed, kLive, kStandardError };

  // Opens the live file for appending (created with mode 0600) and takes its size. Changes fd_,
  // size_ and sink_ only on success. Caller holds mu_.
  base::Error OpenLive();
  // Caller holds mu_ and has a live file.
  void Rotate();
  // Whether a full live file is to be rotated now: not within a minute of a failed rename.
  bool RotationDue() const;
  std::filesystem::path Generation(int n) const;

  std::mutex mu_;
  const std::filesystem::path path_;
  const base::Clock& clock_;
  Sink sink_ = Sink::kClosed;  // guarded by mu_
  int fd_ = -1;                // the live file while sink_ is kLive; guarded by mu_
  int64_t size_ = 0;           // bytes in the live file as counted by this writer; guarded by mu_
  std::optional<base::Duration> renameFailedAt_;  // monotonic reading; guarded by mu_
};

// Creates `dir` with its parents when missing (mode 0700) and opens `dir`/`name` for appending.
// Fails when the folder cannot be made or the file cannot be opened; the service does not start
// without its log. `clock` (which must outlive the writer) times the retries of a failed rename.
base::Result<std::shared_ptr<RotatingFile>> OpenRotating(
    const std::filesystem::path& dir, std::string_view name,
    const base::Clock& clock = base::SystemClock());

}  // namespace vls::logging
