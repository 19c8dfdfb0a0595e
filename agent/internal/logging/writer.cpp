/*
 * Gets a block of bytes to its destination whole or reports why not. WriteAll repeats partial
 * writes on a descriptor, the standard error writer relies on it, and MultiWriter passes the block
 * to its writers in order until one falls short.
 */
#include "agent/internal/logging/writer.hpp"

#include <cerrno>

#include "agent/internal/platform/system_error.hpp"
#include "base/file_calls.hpp"

namespace vls::logging {
namespace {

constexpr int kStandardErrorFd = 2;

class StandardErrorWriter final : public Writer {
 public:
  WriteResult Write(std::string_view data) override { return WriteAll(kStandardErrorFd, data); }
};

}  // namespace

const base::Error ErrShortWrite = base::New("écriture incomplète");

MultiWriter::MultiWriter(std::vector<std::shared_ptr<Writer>> writers)
    : writers_(std::move(writers)) {}

WriteResult MultiWriter::Write(std::string_view data) {
  for (const std::shared_ptr<Writer>& writer : writers_) {
    WriteResult result = writer->Write(data);
    if (result.err) return result;
    if (result.count != data.size()) return {result.count, ErrShortWrite};
  }
  return {data.size(), base::Error()};
}

std::shared_ptr<Writer> StandardError() {
  // Created at the first call and shared by later ones.
  static const std::shared_ptr<Writer> writer = std::make_shared<StandardErrorWriter>();
  return writer;
}

WriteResult WriteAll(int fd, std::string_view data) {
  WriteResult result;
  while (result.count < data.size()) {
    ssize_t n = base::file_calls::Write(fd, data.data() + result.count, data.size() - result.count);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      result.err = platform::FromErrno(errno, "write");
      return result;
    }
    // Without this exit, a count of zero could repeat the loop forever.
    if (n == 0) {
      result.err = ErrShortWrite;
      return result;
    }
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace vls::logging
