/*
 * Carries byte streams over Windows named pipes, with deadlines and with a Close that may come
 * from another thread. Create makes a listener around a single pipe instance, Accept hands that
 * instance over as a PipeEnd, and Open connects the other side. Reads, writes and accepts are
 * overlapped calls that go through Finish, which waits for completion, a stop event or the
 * time-out. Close follows one pattern in both classes: mark closed under the mutex, wake the
 * pending call, wait until it has left, then close the handle.
 */
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/named_pipes_windows.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPipeConnected = 535;  // ERROR_PIPE_CONNECTED: the client came before the call

// The wait of an overlapped call: its time-out in milliseconds, INFINITE for none.
DWORD WaitMillis(PipeDeadline deadline) {
  if (!deadline) return INFINITE;
  auto left = *deadline - Clock::now();
  // Callers take 0 as expired and do not start the call.
  if (left <= Clock::duration::zero()) return 0;
  // Rounds up so that a remainder below a millisecond does not pass for expired: 0.4 ms gives 1,
  // not 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE is the largest DWORD, so a very distant deadline is capped one below it and stays a
  // finite wait.
  return static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1));
}

// How an overlapped call ended.
struct Outcome {
  DWORD code = ERROR_SUCCESS;
  DWORD bytes = 0;
  bool timed_out = false;
  bool closed = false;
};

// Waits for the overlapped call started on `handle` with `overlapped` (pending or not), or for
// `stop` or the time-out first, in which case the call is cancelled and collected: whatever it
// moved before the cancel is kept in `bytes`.
Outcome Finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, HANDLE stop, DWORD millis) {
  Outcome outcome;
  if (!started) {
    outcome.code = GetLastError();
    // The call ended at once without going pending, so there is nothing to collect.
    // ERROR_PIPE_CONNECTED leaves this way, and Accept counts it as a success.
    if (outcome.code != ERROR_IO_PENDING) return outcome;
    HANDLE events[2] = {overlapped.hEvent, stop};
    DWORD woke = WaitForMultipleObjects(2, events, FALSE, millis);
    if (woke != WAIT_OBJECT_0) {
      outcome.timed_out = woke == WAIT_TIMEOUT;
      outcome.closed = woke == WAIT_OBJECT_0 + 1;
      // The call may still complete before the cancel reaches it. The outcome then has timed_out
      // or closed set together with ERROR_SUCCESS and a byte count, so callers look at the bytes
      // too.
      CancelIoEx(handle, &overlapped);
    }
  }
  // TRUE waits for the real end even after a cancel. Until then the system may write to the
  // OVERLAPPED and the data buffer, which belong to the caller and could otherwise go out of scope
  // too soon.
  outcome.code = GetOverlappedResult(handle, &overlapped, &outcome.bytes, TRUE) ? ERROR_SUCCESS
                                                                                : GetLastError();
  return outcome;
}

class WindowsPipeEnd final : public PipeEnd {
 public:
  WindowsPipeEnd(UniqueHandle handle, UniqueHandle stop, uint32_t peer)
      : handle_(std::move(handle)), stop_(std::move(stop)), peer_(peer) {}
  ~WindowsPipeEnd() override { Close(); }

  base::Result<size_t> Read(std::span<char> buffer) override {
    // Answered before the closed check, so an empty read succeeds on a closed end too.
    if (buffer.empty()) return size_t{0};
    Call call(*this);
    if (!call.entered) return base::Fail(FromCode(kErrorOperationAborted));
    UniqueHandle event = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return base::Fail(FromLastError("CreateEvent"));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const DWORD millis = WaitMillis(Deadline(read_deadline_));
    if (millis == 0) return base::Fail(ErrTimeout);
    // Lengths are DWORDs, so one read is limited to 1 GiB; a larger buffer is simply filled in
    // part.
    const DWORD size = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
    BOOL started = ReadFile(handle_.get(), buffer.data(), size, nullptr, &overlapped);
    Outcome outcome = Finish(handle_.get(), overlapped, started, stop_.get(), millis);
    // Data wins over a time-out or a close: bytes that arrived before the cancel have left the
    // pipe and would be lost if an error were returned.
    if (outcome.bytes > 0) return static_cast<size_t>(outcome.bytes);
    return base::Fail(Failure(outcome));
  }

  base::Error Write(std::string_view data) override {
    Call call(*this);
    if (!call.entered) return FromCode(kErrorOperationAborted);
    UniqueHandle event = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return FromLastError("CreateEvent");
    // Read once, so a deadline set during the write applies from the next Write. The remaining
    // time is worked out anew in each pass, which makes the deadline cover the whole message.
    const PipeDeadline deadline = Deadline(write_deadline_);
    while (!data.empty()) {
      const DWORD millis = WaitMillis(deadline);
      if (millis == 0) return ErrTimeout;
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.get();
      // The event is shared by the passes and stays signalled after a completed one; it must be
      // cleared so that the next wait does not end early.
      ResetEvent(event.get());
      const DWORD size = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      BOOL started = WriteFile(handle_.get(), data.data(), size, nullptr, &overlapped);
      Outcome outcome = Finish(handle_.get(), overlapped, started, stop_.get(), millis);
      // Drops what was sent. If 4 of 10 bytes went out before the time-out, 6 remain and the
      // result is ErrTimeout; if the 10 went out, the result is success despite the time-out.
      data.remove_prefix(std::min<size_t>(outcome.bytes, data.size()));
      if (outcome.code != ERROR_SUCCESS || outcome.timed_out || outcome.closed) {
        if (data.empty()) return {};
        return Failure(outcome);
      }
    }
    return {};
  }

  base::Error SetReadDeadline(PipeDeadline deadline) override {
    // Affects later calls; one already waiting keeps the time-out it computed at its start.
    std::lock_guard lock(mu_);
    read_deadline_ = deadline;
    return {};
  }
  base::Error SetWriteDeadline(PipeDeadline deadline) override {
    std::lock_guard lock(mu_);
    write_deadline_ = deadline;
    return {};
  }

  // Wakes the calls under way, waits until they have left, then closes the handle, which
  // breaks the pipe for the other end.
  void Close() override {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    // The event is manual-reset and stays set, so a reader and a writer waiting together both
    // wake, as does a call that was counted but has not begun its wait.
    SetEvent(stop_.get());
    CancelIoEx(handle_.get(), nullptr);
    // The wait gives up the mutex, which the destructor of Call needs to count itself out. Closing
    // the handle earlier would let a call under way use a dead handle value.
    idle_.wait(lock, [&] { return calls_ == 0; });
    handle_.reset();
  }

  uint32_t PeerProcessId() const override { return peer_; }

 private:
  // A call under way, counted so that Close waits for it.
  struct Call {
    explicit Call(WindowsPipeEnd& end) : end(end) {
      std::lock_guard lock(end.mu_);
      // Tested and counted under the mutex that Close holds when it sets closed_: a call is either
      // counted in time for Close to wait for it, or turned away.
      entered = !end.closed_;
      if (entered) ++end.calls_;
    }
    ~Call() {
      if (!entered) return;
      std::lock_guard lock(end.mu_);
      if (--end.calls_ == 0) end.idle_.notify_all();
    }
    WindowsPipeEnd& end;
    bool entered = false;
  };

  // Takes a reference so that the copy is made under the lock; a by-value parameter would be read
  // before it.
  PipeDeadline Deadline(const PipeDeadline& which) {
    std::lock_guard lock(mu_);
    return which;
  }

  base::Error Failure(const Outcome& outcome) {
    // The order matters: a cancelled call usually ends with ERROR_OPERATION_ABORTED, so the reason
    // for the cancel has to be tested before the code.
    if (outcome.closed) return FromCode(kErrorOperationAborted);
    if (outcome.timed_out) return ErrTimeout;
    if (outcome.code == ERROR_BROKEN_PIPE || outcome.code == ERROR_NO_DATA ||
        outcome.code == ERROR_PIPE_NOT_CONNECTED) {
      return FromCode(kErrorBrokenPipe);
    }
    if (outcome.code == ERROR_SUCCESS) return FromCode(kErrorBrokenPipe);  // read of 0 bytes
    return FromWin32(outcome.code, "canal");
  }

  UniqueHandle handle_;
  UniqueHandle stop_;
  uint32_t peer_;
  std::mutex mu_;
  std::condition_variable idle_;
  int calls_ = 0;
  bool closed_ = false;
  PipeDeadline read_deadline_;
  PipeDeadline write_deadline_;
};

base::Result<std::unique_ptr<PipeEnd>> NewEnd(UniqueHandle handle, uint32_t peer) {
  UniqueHandle stop = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return base::Fail(FromLastError("CreateEvent"));
  return std::unique_ptr<PipeEnd>(
      std::make_unique<WindowsPipeEnd>(std::move(handle), std::move(stop), peer));
}

// Serves one client in its life: a successful Accept moves the pipe out, and later calls fail with
// kErrorOperationAborted. A cancelled Accept keeps the pipe and can be repeated.
class WindowsListener final : public PipeListener {
 public:
  WindowsListener(std::string name, UniqueHandle pipe, UniqueHandle stop)
      : name_(std::move(name)), pipe_(std::move(pipe)), stop_(std::move(stop)) {}
  ~WindowsListener() override { Close(); }

  const std::string& Name() const override { return name_; }

  base::Result<std::unique_ptr<PipeEnd>> Accept(const base::Context& ctx) override {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    HANDLE pipe = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!pipe_ || closed_) return base::Fail(FromCode(kErrorOperationAborted));
      pipe = pipe_.get();
      // From here until Leave or the handover, Close waits, which keeps the raw handle copied
      // above valid outside the lock.
      accepting_ = true;
    }
    UniqueHandle connected = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle woken = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected || !woken) {
      Leave();
      return base::Fail(FromLastError("CreateEvent"));
    }
    // The context's end, or Close, sets `woken`.
    HANDLE wake = woken.get();
    base::StopFunc stop = base::AfterFunc(ctx, [wake] { SetEvent(wake); });
    {
      std::lock_guard lock(mu_);
      wake_ = wake;
      // Catches a Close that ran after the first check, while wake_ was still null and it had
      // nothing to signal.
      if (closed_) SetEvent(wake);
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    BOOL started = ConnectNamedPipe(pipe, &overlapped);
    Outcome outcome = Finish(pipe, overlapped, started, wake, INFINITE);
    // Waits for a callback already running, so that it cannot signal the event after `woken` has
    // closed it.
    stop.StopAndWait();
    {
      std::lock_guard lock(mu_);
      wake_ = nullptr;
    }
    if (outcome.closed || outcome.code == ERROR_OPERATION_ABORTED) {
      Leave();
      // Both causes set the same event; the context's error, if there is one, tells them apart.
      if (base::Error err = ctx.Err()) return base::Fail(err);
      return base::Fail(FromCode(kErrorOperationAborted));
    }
    if (outcome.code != ERROR_SUCCESS && outcome.code != kPipeConnected) {
      Leave();
      return base::Fail(FromWin32(outcome.code, "ConnectNamedPipe"));
    }
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe, &client)) {
      base::Error err = FromLastError("GetNamedPipeClientProcessId");
      Leave();
      return base::Fail(err);
    }
    UniqueHandle handed;
    {
      std::lock_guard lock(mu_);
      // Moved under the mutex: a waiting Close then finds pipe_ empty and leaves the accepted
      // connection alone.
      handed = std::move(pipe_);
      accepting_ = false;
      idle_.notify_all();
    }
    return NewEnd(std::move(handed), client);
  }

  void Close() override {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (wake_) SetEvent(wake_);
    idle_.wait(lock, [&] { return !accepting_; });
    pipe_.reset();
  }

 private:
  void Leave() {
    std::lock_guard lock(mu_);
    accepting_ = false;
    idle_.notify_all();
  }

  std::string name_;
  std::mutex mu_;
  std::condition_variable idle_;
  UniqueHandle pipe_;
  UniqueHandle stop_;
  HANDLE wake_ = nullptr;
  bool accepting_ = false;
  bool closed_ = false;
};

class WindowsNamedPipes final : public NamedPipes {
 public:
  base::Result<std::unique_ptr<PipeListener>> Create(std::string_view name,
                                                     std::string_view sddl) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return base::Fail(FromLastError("descripteur de sécurité"));
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE pipe = CreateNamedPipeW(
        Wide(name).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        static_cast<DWORD>(kPipeBufferSize), static_cast<DWORD>(kPipeBufferSize), 0, &attributes);
    // Saved before LocalFree, which may change the thread's last error.
    DWORD code = GetLastError();
    LocalFree(descriptor);
    UniqueHandle owned = OwnHandle(pipe);
    // A name in use: Windows answers ERROR_ACCESS_DENIED for a first instance asked again; wine
    // answers ERROR_PIPE_BUSY, its one instance being taken. Both mean the same here.
    if (!owned && code == ERROR_PIPE_BUSY) code = ERROR_ACCESS_DENIED;
    if (!owned) return base::Fail(FromWin32(code, "CreateNamedPipe"));
    UniqueHandle stop = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) return base::Fail(FromLastError("CreateEvent"));
    return std::unique_ptr<PipeListener>(
        std::make_unique<WindowsListener>(std::string(name), std::move(owned), std::move(stop)));
  }

  base::Result<std::unique_ptr<PipeEnd>> Open(std::string_view name) override {
    // SECURITY_IDENTIFICATION lets the server learn who the client is but not act in its name; it
    // takes effect only together with SECURITY_SQOS_PRESENT.
    UniqueHandle handle = OwnHandle(CreateFileW(
        Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!handle) return base::Fail(FromLastError("CreateFile"));
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(handle.get(), &server)) {
      return base::Fail(FromLastError("GetNamedPipeServerProcessId"));
    }
    return NewEnd(std::move(handle), server);
  }
};

}  // namespace

std::shared_ptr<NamedPipes> NewWindowsNamedPipes() { return std::make_shared<WindowsNamedPipes>(); }

}  // namespace vls::platform
