#include "agent/internal/platform/windows/processes_windows.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/tokens_windows.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"
#include "base/context.hpp"
#include "base/random.hpp"
#include "base/sync.hpp"

namespace vls::platform {
namespace {

// The creation flags a caller may ask for; the backend adds its own.
constexpr DWORD kCallerFlags = CreationFlags::kSuspended | CreationFlags::kNewProcessGroup |
                               CreationFlags::kBelowNormalPriority | CreationFlags::kNoWindow;

constexpr DWORD kPipeBufferSize = 64 * 1024;

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

class WindowsJob final : public Job {
 public:
  explicit WindowsJob(UniqueHandle job) : job_(std::move(job)) {}

  base::Error Terminate(uint32_t exit_code) override {
    if (!TerminateJobObject(job_.get(), exit_code)) return FromLastError("arrêt du travail");
    return {};
  }

  HANDLE handle() const { return job_.get(); }

  base::Error Add(Process& process) override;

  base::Error SetKillOnClose() override {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      return FromLastError("limites du travail");
    }
    return {};
  }

 private:
  UniqueHandle job_;
};

// The output pipe of a child: our end reads overlapped, so that a read can be given up; the
// child's end is an ordinary inheritable handle, as programs expect of their standard output.
// Anonymous pipes cannot be read overlapped, hence a named pipe under a name nobody can guess.
struct OutputPipe {
  UniqueHandle read;
  UniqueHandle write;
};

base::Result<OutputPipe> NewOutputPipe() {
  static std::atomic<uint64_t> serial{0};
  auto secret = base::RandomHex(16);
  if (!secret) return base::Fail(secret.error());
  const std::wstring name = Wide(
      fmt::format(R"(\\.\pipe\vls-output-{}-{}-{})", GetCurrentProcessId(), serial++, *secret));
  OutputPipe pipe;
  pipe.read = OwnHandle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kPipeBufferSize, 0, nullptr));
  if (!pipe.read) return base::Fail(FromLastError("tube de sortie"));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write = OwnHandle(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!pipe.write) return base::Fail(FromLastError("tube de sortie"));
  return pipe;
}

// The null device, inheritable: the standard input of every child, and its output when none
// is captured.
base::Result<UniqueHandle> OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle device = OwnHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!device) return base::Fail(FromLastError("périphérique nul"));
  return device;
}

// Reads the output pipe on a thread of its own and hands each chunk to the sink.
class OutputPump {
 public:
  OutputPump(UniqueHandle pipe, OutputSink sink) : pipe_(std::move(pipe)), sink_(std::move(sink)) {}
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;
  ~OutputPump() { Stop(); }

  base::Error Start() {
    stop_ = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    read_done_ = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_ || !read_done_) return FromLastError("capture de la sortie");
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  base::Error Wait(const base::Context& ctx) {
    base::Error err;
    if (!closed_.IsClosed()) err = closed_.Wait(ctx);
    if (closed_.IsClosed()) err = base::Error();
    Stop();
    return err;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (thread_.joinable()) {
      SetEvent(stop_.get());
      thread_.join();
    }
  }

 private:
  void Run() {
    std::vector<char> buffer(kPipeBufferSize);
    for (;;) {
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;  // the capture ends here
      OVERLAPPED overlapped{};
      overlapped.hEvent = read_done_.get();
      DWORD n = 0;
      if (!ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                    &overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        break;  // ERROR_BROKEN_PIPE: every writer closed its end
      }
      const HANDLE events[] = {read_done_.get(), stop_.get()};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // Stopped: the read is given up, and waited for, since it writes into `buffer`.
        CancelIoEx(pipe_.get(), &overlapped);
        GetOverlappedResult(pipe_.get(), &overlapped, &n, TRUE);
        return;
      }
      if (!GetOverlappedResult(pipe_.get(), &overlapped, &n, FALSE)) break;
      if (n > 0) sink_(std::string_view(buffer.data(), n));
    }
    closed_.Close();
  }

  UniqueHandle pipe_;
  OutputSink sink_;
  UniqueHandle stop_;
  UniqueHandle read_done_;
  base::Event closed_;
  std::mutex stop_mu_;
  std::thread thread_;
};

class WindowsProcess final : public Process {
 public:
  WindowsProcess(UniqueHandle process, DWORD id, std::unique_ptr<OutputPump> pump,
                 UniqueHandle suspended_thread)
      : process_(std::move(process)),
        id_(id),
        pump_(std::move(pump)),
        suspended_thread_(std::move(suspended_thread)) {}

  HANDLE handle() const { return process_.get(); }

  base::Error Resume() override {
    std::lock_guard lock(resume_mu_);
    if (!suspended_thread_) return {};
    if (ResumeThread(suspended_thread_.get()) == static_cast<DWORD>(-1)) {
      return FromLastError("reprise du processus");
    }
    suspended_thread_.reset();
    return {};
  }

  uint32_t Id() const override { return id_; }

  base::Result<uint32_t> Wait(const base::Context& ctx) override {
    if (!HasEnded(process_.get())) {
      UniqueHandle done = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!done) return base::Fail(FromLastError("attente du processus"));
      base::StopFunc stop = base::AfterFunc(ctx, [event = done.get()] { SetEvent(event); });
      const HANDLE handles[] = {process_.get(), done.get()};
      const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      const DWORD wait_error = GetLastError();
      // Before the event is closed: the call may be setting it.
      stop.StopAndWait();
      if (woke == WAIT_FAILED) return base::Fail(FromWin32(wait_error, "attente du processus"));
      if (!HasEnded(process_.get())) return base::Fail(ctx.Err());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) {
      return base::Fail(FromLastError("code de sortie"));
    }
    return static_cast<uint32_t>(code);
  }

  std::optional<uint32_t> ExitCode() override {
    DWORD code = 0;
    // STILL_ACTIVE (259) is also a code a process may end with: only the handle's state tells.
    if (!HasEnded(process_.get()) || !GetExitCodeProcess(process_.get(), &code)) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(code);
  }

  base::Error Terminate(uint32_t exit_code) override {
    if (HasEnded(process_.get())) return {};
    if (!TerminateProcess(process_.get(), exit_code)) {
      const DWORD error = GetLastError();
      // Ending on its own meanwhile: TerminateProcess then fails with ERROR_ACCESS_DENIED.
      if (HasEnded(process_.get())) return {};
      return FromWin32(error, "arrêt du processus");
    }
    return {};
  }

  base::Error WaitOutput(const base::Context& ctx) override {
    return pump_ ? pump_->Wait(ctx) : base::Error();
  }

 private:
  UniqueHandle process_;
  DWORD id_;
  std::unique_ptr<OutputPump> pump_;
  std::mutex resume_mu_;
  UniqueHandle suspended_thread_;  // the main thread until Resume, when started suspended
};

base::Error WindowsJob::Add(Process& process) {
  auto* windows_process = dynamic_cast<WindowsProcess*>(&process);
  if (!windows_process) return ErrInvalidParameter;
  if (!AssignProcessToJobObject(job_.get(), windows_process->handle())) {
    return FromLastError("rattachement au travail");
  }
  return {};
}

// The attribute list that limits the handles a child inherits to the given ones.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }

  base::Result<LPPROC_THREAD_ATTRIBUTE_LIST> List() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return base::Fail(FromLastError("préparation du processus"));
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return base::Fail(FromLastError("préparation du processus"));
    }
    return list_;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The environment block of CREATE_UNICODE_ENVIRONMENT: each entry ended by a null character,
// one more null at the end (two for an empty block).
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += Wide(entry);
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

base::Error StartError(DWORD code) {
  // A missing folder on the way is a missing program all the same.
  if (code == ERROR_PATH_NOT_FOUND) code = ERROR_FILE_NOT_FOUND;
  return FromWin32(code, "lancement du processus");
}

// A program file (see processes.hpp): written through a handle that shares nothing, then
// read through one that shares reading only, so that from the seal to the handle's end no one
// writes, deletes or renames the file, while the process creation may still open it to run.
class WindowsProgramFile final : public ProgramFile {
 public:
  WindowsProgramFile(std::filesystem::path path, UniqueHandle write)
      : path_(std::move(path)), write_(std::move(write)) {}

  base::Error Write(std::string_view data) override {
    if (!write_) return ErrInvalidParameter;
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(write_.get(), data.data(), chunk, &written, nullptr)) {
        return FromLastError("écriture du programme");
      }
      data.remove_prefix(written);
    }
    return {};
  }

  base::Error Seal() override {
    if (!write_) return ErrInvalidParameter;
    HANDLE write = write_.release();
    if (!CloseHandle(write)) return FromLastError("fermeture du programme");
    UniqueHandle read = OwnHandle(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!read) return FromLastError("ouverture du programme");
    read_ = std::move(read);
    return {};
  }

  base::Result<size_t> Read(std::span<char> buffer) override {
    if (!read_) return base::Fail(ErrInvalidParameter);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(read_.get(), buffer.data(), want, &got, nullptr)) {
      return base::Fail(FromLastError("lecture du programme"));
    }
    return static_cast<size_t>(got);
  }

  const std::filesystem::path& Path() const override { return path_; }

  bool sealed() const { return static_cast<bool>(read_); }

 private:
  std::filesystem::path path_;
  UniqueHandle write_;
  UniqueHandle read_;
};

class WindowsProcesses final : public Processes {
 public:
  void WaitForExit(uint32_t id, base::Duration limit) override {
    if (id == 0) return;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    if (!process) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    (void)WaitForSingleObject(process.get(),
                              static_cast<DWORD>(std::clamp<int64_t>(ms, 0, INFINITE - 1)));
  }

  base::Result<std::unique_ptr<ProgramFile>> CreateProgramFile(
      const std::filesystem::path& path) override {
    UniqueHandle write = OwnHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write) return base::Fail(FromLastError("création du programme"));
    return std::unique_ptr<ProgramFile>(
        std::make_unique<WindowsProgramFile>(path, std::move(write)));
  }

  base::Result<std::unique_ptr<Job>> CreateJob() override {
    // No limits: the processes outlive the handle (no kill-on-close) until Terminate.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return base::Fail(FromLastError("création du travail"));
    return std::unique_ptr<Job>(std::make_unique<WindowsJob>(std::move(job)));
  }

  base::Result<std::unique_ptr<Process>> Start(const StartRequest& request) override {
    WindowsJob* job = nullptr;
    if (request.job) {
      job = dynamic_cast<WindowsJob*>(request.job);
      if (!job) return base::Fail(ErrInvalidParameter);
    }
    // A program file runs by its path while its handle, held by the caller, shuts out
    // writing, deleting and renaming.
    if (request.program) {
      const auto* file = dynamic_cast<const WindowsProgramFile*>(request.program);
      if (!file || !file->sealed()) return base::Fail(ErrInvalidParameter);
    }
    const std::wstring& application =
        request.program ? request.program->Path().native() : request.application.native();
    std::string line = request.command_line;
    if (line.empty()) {
      if (application.empty()) return base::Fail(ErrInvalidParameter);
      auto built = BuildCommandLine({Narrow(application)});
      if (!built) return base::Fail(built.error());
      line = *built;
    }
    // CreateProcessW may write into its command line: a copy of our own.
    std::wstring wide_line = Wide(line);
    std::optional<std::wstring> environment;
    if (request.environment) environment = EnvironmentBlock(*request.environment);

    auto input = OpenNullDevice(GENERIC_READ);
    if (!input) return base::Fail(input.error());
    UniqueHandle output_read;
    UniqueHandle output_write;
    if (request.output) {
      auto pipe = NewOutputPipe();
      if (!pipe) return base::Fail(pipe.error());
      output_read = std::move(pipe->read);
      output_write = std::move(pipe->write);
    } else {
      auto null_output = OpenNullDevice(GENERIC_WRITE);
      if (!null_output) return base::Fail(null_output.error());
      output_write = std::move(*null_output);
    }

    // The child inherits its standard handles and nothing else this program holds open.
    InheritedHandles inherited({input->get(), output_write.get()});
    auto attributes = inherited.List();
    if (!attributes) return base::Fail(attributes.error());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->get();
    startup.StartupInfo.hStdOutput = output_write.get();
    startup.StartupInfo.hStdError = output_write.get();
    if (request.hidden_window) {
      startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
      startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    startup.lpAttributeList = *attributes;
    std::wstring desktop = Wide(request.desktop);
    if (!request.desktop.empty()) startup.StartupInfo.lpDesktop = desktop.data();

    // A process bound for a job starts suspended and runs only once it is in the job, so that
    // nothing it starts can be outside.
    const bool caller_suspends = (request.creation_flags & CreationFlags::kSuspended) != 0;
    DWORD flags = (request.creation_flags & kCallerFlags) | CREATE_UNICODE_ENVIRONMENT |
                  EXTENDED_STARTUPINFO_PRESENT;
    if (job) flags |= CREATE_SUSPENDED;

    PROCESS_INFORMATION info{};
    HANDLE user_token = nullptr;
    if (request.token) {
      const auto* token = dynamic_cast<const WindowsToken*>(request.token);
      if (!token) return base::Fail(ErrInvalidParameter);
      user_token = token->handle();
    }
    const wchar_t* working_directory =
        request.working_directory.empty() ? nullptr : request.working_directory.native().c_str();
    const BOOL started =
        user_token
            ? CreateProcessAsUserW(user_token, application.empty() ? nullptr : application.c_str(),
                                   wide_line.data(), nullptr, nullptr, TRUE, flags,
                                   environment ? environment->data() : nullptr, working_directory,
                                   &startup.StartupInfo, &info)
            : CreateProcessW(application.empty() ? nullptr : application.c_str(), wide_line.data(),
                             nullptr, nullptr, TRUE, flags,
                             environment ? environment->data() : nullptr, working_directory,
                             &startup.StartupInfo, &info);
    if (!started) return base::Fail(StartError(GetLastError()));
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // The child has its own copies; ours would keep the pipe open after its end.
    output_write.reset();
    input->reset();

    if (job) {
      // A process the job refuses runs outside it, as the command runner wants it run; the
      // runner also ends the process through its own handle.
      (void)AssignProcessToJobObject(job->handle(), process.get());
      if (!caller_suspends && ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        base::Error err = FromLastError("reprise du processus");
        TerminateProcess(process.get(), 1);
        return base::Fail(err);
      }
    }

    std::unique_ptr<OutputPump> pump;
    if (request.output) {
      pump = std::make_unique<OutputPump>(std::move(output_read), request.output);
      if (base::Error err = pump->Start()) {
        TerminateProcess(process.get(), 1);
        return base::Fail(err);
      }
    }
    // The caller resumes its suspended process with Resume: the main thread stays at hand.
    if (!caller_suspends) thread.reset();
    return std::unique_ptr<Process>(std::make_unique<WindowsProcess>(
        std::move(process), info.dwProcessId, std::move(pump), std::move(thread)));
  }
};

}  // namespace

std::shared_ptr<Processes> NewWindowsProcesses() { return std::make_shared<WindowsProcesses>(); }

}  // namespace vls::platform
