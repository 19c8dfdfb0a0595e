// Named pipes for tests, in memory: connected ends that behave as the real ones do (deadlines,
// Close waking blocked calls, the other end then seeing a broken pipe), and a pipe table that
// records what was created and opened, with process ids and failures set by the test.
//
// Thread safety: as named_pipes.hpp. Set the fields of FakeNamedPipes before handing it out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/platform/named_pipes.hpp"

namespace vls::platform {

// Two connected ends: the first sees `second_pid` as its peer, the second `first_pid`.
std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> NewFakePipePair(uint32_t first_pid,
                                                                              uint32_t second_pid);

// An end that reads `input` and then the end of the stream, and keeps what is written to it
// (Written) for the test to read. LargestRead is the largest buffer a read was handed: how far
// the reader had allocated ahead of the bytes.
class FakeReadingEnd final : public PipeEnd {
 public:
  explicit FakeReadingEnd(std::string input, uint32_t peer = 1)
      : input_(std::move(input)), peer_(peer) {}
  base::Result<size_t> Read(std::span<char> buffer) override;
  base::Error Write(std::string_view data) override;
  base::Error SetReadDeadline(PipeDeadline) override { return {}; }
  base::Error SetWriteDeadline(PipeDeadline) override { return {}; }
  void Close() override { closed_ = true; }
  uint32_t PeerProcessId() const override { return peer_; }
  const std::string& Written() const { return written_; }
  size_t LargestRead() const { return largest_read_; }

 private:
  std::string input_;
  size_t offset_ = 0;
  size_t largest_read_ = 0;
  std::string written_;
  uint32_t peer_;
  bool closed_ = false;
};

class FakeNamedPipes final : public NamedPipes {
 public:
  // The process ids each end sees: the client as the server's peer, the server as the
  // client's.
  uint32_t client_pid = 2;
  uint32_t server_pid = 1;
  base::Error create_error;  // returned by Create, which then records nothing
  base::Error open_error;    // returned by Open

  struct Created {
    std::string name;
    std::string sddl;
  };
  std::vector<Created> Creates() const;
  std::vector<std::string> Opens() const;

  base::Result<std::unique_ptr<PipeListener>> Create(std::string_view name,
                                                     std::string_view sddl) override;
  base::Result<std::unique_ptr<PipeEnd>> Open(std::string_view name) override;

  struct Slot;

 private:
  mutable std::mutex mu_;
  std::vector<Created> creates_;
  std::vector<std::string> opens_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace vls::platform
