/*
 * Implements in-memory duplex pipes and the name table through which a server and a client meet.
 * Create puts a slot under the lower-cased name; Open builds a connected pair, leaves the server
 * end in that slot and returns the client end at once; Accept waits for the server end and takes
 * it out. A connected pair then shares only its Wire, independent of the table and the listener.
 * Each slot serves one connection, so a server calls Create again for the next client.
 */
#include "agent/internal/platform/fake/fake_named_pipes.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>

#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"

namespace vls::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The state both ends share: one byte queue each way, under one lock.
struct Wire {
  std::mutex mu;
  // Readers and writers of both ends wait here for different conditions, hence notify_all: a
  // single wake-up could reach a thread that cannot proceed.
  std::condition_variable changed;
  std::deque<char> toward[2];  // toward[i]: the bytes end i reads
  bool closed[2] = {false, false};
};

class FakePipeEnd final : public PipeEnd {
 public:
  FakePipeEnd(std::shared_ptr<Wire> wire, int side, uint32_t peer)
      : wire_(std::move(wire)), side_(side), peer_(peer) {}
  ~FakePipeEnd() override { Close(); }

  base::Result<size_t> Read(std::span<char> buffer) override {
    // An empty buffer returns 0 at once, even on a closed end, instead of waiting for bytes.
    if (buffer.empty()) return size_t{0};
    std::unique_lock lock(wire_->mu);
    std::deque<char>& in = wire_->toward[side_];
    // Copied once per call: a deadline set while this read waits applies from the next read.
    PipeDeadline deadline = read_deadline_;
    if (base::Error err = WaitLocked(lock, deadline, [&] { return !in.empty(); })) {
      return base::Fail(err);
    }
    // Takes what is there without waiting to fill the buffer: with 10 bytes queued and room for 4,
    // it returns 4 and leaves 6.
    size_t n = std::min(buffer.size(), in.size());
    std::copy_n(in.begin(), n, buffer.begin());
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    wire_->changed.notify_all();
    return n;
  }

  base::Error Write(std::string_view data) override {
    std::unique_lock lock(wire_->mu);
    std::deque<char>& out = wire_->toward[1 - side_];
    PipeDeadline deadline = write_deadline_;
    // Data larger than the free room goes out in pieces: with room for 3, a 5-byte write queues 3
    // and waits for the reader before queuing the rest. If a later wait fails, the bytes already
    // queued stay readable and the error does not tell how many there were.
    while (!data.empty()) {
      // A pipe whose other end has closed takes no more bytes, room or not.
      if (base::Error err = WaitLocked(lock, deadline, [&] {
            return wire_->closed[1 - side_] || out.size() < kPipeBufferSize;
          })) {
        return err;
      }
      // The wait also ends when the peer closes with the queue full; n would then be 0 and the
      // loop would never advance.
      if (wire_->closed[1 - side_]) return FromCode(kErrorBrokenPipe);
      size_t n = std::min(data.size(), kPipeBufferSize - out.size());
      out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data.remove_prefix(n);
      wire_->changed.notify_all();
    }
    return {};
  }

  base::Error SetReadDeadline(PipeDeadline deadline) override {
    std::lock_guard lock(wire_->mu);
    read_deadline_ = deadline;
    return {};
  }
  base::Error SetWriteDeadline(PipeDeadline deadline) override {
    std::lock_guard lock(wire_->mu);
    write_deadline_ = deadline;
    return {};
  }

  // Leaves the queues alone, so the peer can still read what was written before. Repeated calls
  // are harmless, and the destructor makes one.
  void Close() override {
    std::lock_guard lock(wire_->mu);
    wire_->closed[side_] = true;
    wire_->changed.notify_all();
  }

  uint32_t PeerProcessId() const override { return peer_; }

 private:
  // Waits until `ready`; this end closed, the other end closed (what it wrote is read first)
  // or the deadline first give their errors.
  template <typename Ready>
  base::Error WaitLocked(std::unique_lock<std::mutex>& lock, PipeDeadline deadline, Ready ready) {
    // The order of the checks decides the result: closing this end wins even over queued bytes,
    // readiness comes before the peer's closing, and the deadline comes last, so a read past its
    // deadline still succeeds when bytes are waiting. Looping also covers spurious wake-ups.
    for (;;) {
      if (wire_->closed[side_]) return FromCode(kErrorOperationAborted);
      if (ready()) return {};
      if (wire_->closed[1 - side_]) return FromCode(kErrorBrokenPipe);
      if (deadline) {
        if (Clock::now() >= *deadline) return ErrTimeout;
        wire_->changed.wait_until(lock, *deadline);
      } else {
        wire_->changed.wait(lock);
      }
    }
  }

  std::shared_ptr<Wire> wire_;
  int side_;
  uint32_t peer_;
  PipeDeadline read_deadline_;
  PipeDeadline write_deadline_;
};

}  // namespace

std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> NewFakePipePair(uint32_t first_pid,
                                                                              uint32_t second_pid) {
  auto wire = std::make_shared<Wire>();
  return {std::make_unique<FakePipeEnd>(wire, 0, second_pid),
          std::make_unique<FakePipeEnd>(wire, 1, first_pid)};
}

base::Result<size_t> FakeReadingEnd::Read(std::span<char> buffer) {
  // Noted before the checks, so reads that fail count as well.
  largest_read_ = std::max(largest_read_, buffer.size());
  if (closed_) return base::Fail(FromCode(kErrorOperationAborted));
  // Also keeps offset_ within the string, as std::string::copy throws when the position is past
  // the end.
  if (offset_ >= input_.size()) return base::Fail(FromCode(kErrorBrokenPipe));
  size_t n = input_.copy(buffer.data(), buffer.size(), offset_);
  offset_ += n;
  return n;
}

base::Error FakeReadingEnd::Write(std::string_view data) {
  if (closed_) return FromCode(kErrorOperationAborted);
  written_.append(data);
  return {};
}

// A created pipe: the server end waiting for its client.
struct FakeNamedPipes::Slot {
  std::mutex mu;
  std::condition_variable changed;
  std::unique_ptr<PipeEnd> server;  // set by Open, taken by Accept
  bool closed = false;
  // Stays true once a client has connected, so a second Open before Accept finds the pipe busy.
  bool taken = false;
};

namespace {

class FakeListener final : public PipeListener {
 public:
  FakeListener(std::string name, std::shared_ptr<FakeNamedPipes::Slot> slot)
      : name_(std::move(name)), slot_(std::move(slot)) {}
  ~FakeListener() override { Close(); }
  const std::string& Name() const override { return name_; }

  base::Result<std::unique_ptr<PipeEnd>> Accept(const base::Context& ctx) override {
    // Cancelling the context does not signal `changed` by itself, so this callback does. It takes
    // the lock first, so the wake-up cannot fall between the waiter's check and its sleep.
    base::StopFunc stop = base::AfterFunc(ctx, [slot = slot_] {
      std::lock_guard lock(slot->mu);
      slot->changed.notify_all();
    });
    std::unique_lock lock(slot_->mu);
    slot_->changed.wait(lock, [&] { return slot_->server || slot_->closed || ctx.Err(); });
    base::Result<std::unique_ptr<PipeEnd>> result = base::Fail(FromCode(kErrorOperationAborted));
    // A client already connected wins over a closed listener or a cancelled context. Taking it
    // closes the slot, so another Accept reports an aborted operation and the name can be created
    // again.
    if (slot_->server) {
      result = std::move(slot_->server);
      slot_->closed = true;
    } else if (!slot_->closed) {
      result = base::Fail(ctx.Err());
    }
    // The callback needs this mutex; waiting for it to finish with the lock held could deadlock.
    lock.unlock();
    stop.StopAndWait();
    return result;
  }

  void Close() override {
    std::lock_guard lock(slot_->mu);
    slot_->closed = true;
    slot_->changed.notify_all();
  }

 private:
  std::string name_;
  std::shared_ptr<FakeNamedPipes::Slot> slot_;
};

}  // namespace

std::vector<FakeNamedPipes::Created> FakeNamedPipes::Creates() const {
  std::lock_guard lock(mu_);
  return creates_;
}

std::vector<std::string> FakeNamedPipes::Opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

base::Result<std::unique_ptr<PipeListener>> FakeNamedPipes::Create(std::string_view name,
                                                                   std::string_view sddl) {
  std::lock_guard lock(mu_);
  if (create_error) return base::Fail(create_error);
  std::string key = base::ToLower(name);
  auto found = slots_.find(key);
  // Names differing only in case collide, and only a slot still open refuses the new one. A closed
  // slot is replaced in the table, while its old listener keeps its own reference.
  if (found != slots_.end() && !found->second->closed) return base::Fail(ErrAccessDenied);
  creates_.push_back({std::string(name), std::string(sddl)});
  auto slot = std::make_shared<Slot>();
  slots_[key] = slot;
  return std::unique_ptr<PipeListener>(std::make_unique<FakeListener>(std::string(name), slot));
}

base::Result<std::unique_ptr<PipeEnd>> FakeNamedPipes::Open(std::string_view name) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    // Recorded before any check, so failed attempts appear in Opens, whereas Creates lists
    // successes only.
    opens_.emplace_back(name);
    if (open_error) return base::Fail(open_error);
    auto found = slots_.find(base::ToLower(name));
    if (found == slots_.end()) return base::Fail(ErrNotExist);
    slot = found->second;
  }
  // The table lock is already released here; the copied pointer keeps the slot alive even if
  // Create replaces the entry meanwhile.
  std::lock_guard lock(slot->mu);
  if (slot->closed) return base::Fail(ErrNotExist);
  if (slot->taken) return base::Fail(FromCode(kErrorPipeBusy));
  auto [server, client] = NewFakePipePair(server_pid, client_pid);
  slot->server = std::move(server);
  slot->taken = true;
  slot->changed.notify_all();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move must be written out.
  return std::move(client);
}

}  // namespace vls::platform
