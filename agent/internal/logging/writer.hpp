// Byte sinks for the log: the writer role, a fan-out over several writers, and the standard
// error stream.
//
// A Writer takes whole records: the logger hands each formatted line to one Write call, so a
// writer that serialises its Write calls never interleaves lines. Implementations state their
// own thread rules; the ones here may be called from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace vls::logging {

// What a Write did: the bytes actually written, and the error that stopped it (no error when
// all of `data` was written).
struct WriteResult {
  std::size_t count = 0;
  base::Error err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view data) = 0;
};

// A short write without an error of its own.
extern const base::Error ErrShortWrite;  // "écriture incomplète"

// Writes each call to every member in order, and stops at the first member that fails or writes
// less than everything (ErrShortWrite); the result is then that member's. Thread rules: those of
// the members (the logger calls it under its own lock).
class MultiWriter final : public Writer {
 public:
  explicit MultiWriter(std::vector<std::shared_ptr<Writer>> writers);
  WriteResult Write(std::string_view data) override;
  const std::vector<std::shared_ptr<Writer>>& writers() const { return writers_; }

 private:
  std::vector<std::shared_ptr<Writer>> writers_;
};

// The process's standard error stream (descriptor 2). One object for the process; it never
// closes the stream. Any thread.
std::shared_ptr<Writer> StandardError();

// Writes all of `data` to the descriptor `fd`, going on after partial writes and interruptions.
WriteResult WriteAll(int fd, std::string_view data);

}  // namespace vls::logging
