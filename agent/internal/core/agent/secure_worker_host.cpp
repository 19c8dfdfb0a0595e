// startSecureWorker and the worker's Close (secure_desktop.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <span>

#include "agent/internal/core/agent/offer_params.hpp"
#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "agent/internal/session/services/transfer_files.hpp"
#include "base/context.hpp"

namespace vls::core {

const base::Error errSecureNotSystem = base::New("module sécurisé réservé au service SYSTEM");
const base::Error errSecureServiceSession = base::New("session du service invalide");
const base::Error errSecureSessionChanged = base::New("la session Windows a changé");

namespace {

constexpr uint32_t kTerminatedExitCode = 1;

// "%v": the cause's text only.
base::Error textOnly(std::string_view prefix, const base::Error& cause) {
  // The result is built from a string, so a caller can show the cause but cannot match it as an
  // error value.
  return base::New(fmt::format("{}{}", prefix, cause.message()));
}

// A running worker after a successful start: it owns the client, the process and the job, and
// gives them up in that order. Close may be called again or be followed by the destructor, because
// the teardown runs once.
class hostedSecureWorker final : public secureWorkerProcess {
 public:
  hostedSecureWorker(std::unique_ptr<session::SecureWorkerClient> client,
                     std::unique_ptr<platform::Process> process, std::unique_ptr<platform::Job> job,
                     const base::Clock& clock)
      : client_(std::move(client)),
        process_(std::move(process)),
        job_(std::move(job)),
        clock_(clock) {}
  ~hostedSecureWorker() override { Close(); }

  base::Result<session::SecureResponse> Call(const base::Context& ctx,
                                             const session::SecureRequest& request) override {
    // Close never resets client_, so a call made after it reaches a closed client and not a null
    // pointer.
    return client_->Call(ctx, request);
  }

  // Ends the connection only; the process and the job stay until Close. It does not go through
  // once_, so the client can see Close twice when both are called.
  void closeClient() override { (void)client_->Close(); }

  void Close() override {
    std::call_once(once_, [this] {
      // The worker's next read fails and it ends by itself.
      (void)client_->Close();
      // This needs the live process handle, so it comes before the reset, and after the client is
      // closed so that the worker has already been given its reason to end.
      finishHelperProcess(*process_, clock_);
      process_.reset();
      // Whatever is left in the job ends with its handle.
      job_.reset();
    });
  }

 private:
  const std::unique_ptr<session::SecureWorkerClient> client_;
  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::Job> job_;
  // Held by reference: the clock passed to the start must outlive this object, since Close still
  // uses it.
  const base::Clock& clock_;
  std::once_flag once_;
};

// What a start has made so far; on failure the process is terminated and the job closed.
struct workerStart {
  std::unique_ptr<session::HelperPipe> pipe;
  std::unique_ptr<platform::Job> job;
  std::unique_ptr<platform::Process> process;
  // False until the last step of the start, so each early return takes the cleanup path in the
  // destructor.
  bool handedOver = false;

  ~workerStart() {
    // After a successful accept the connection has taken the pipe over: this does nothing.
    if (pipe) pipe->Close();
    if (handedOver) return;
    // Closing the job is not enough here: a process that Add refused is not in the job, and one
    // that was never resumed would stay suspended.
    if (process) (void)process->Terminate(kTerminatedExitCode);
    process.reset();
    job.reset();
  }
};

// The connection as the client owns it, shared with the hook that closes it when the session
// ends under the handshake (the client destroys its connection when the handshake fails).
class sharedSecureConn final : public session::SecureConn {
 public:
  explicit sharedSecureConn(std::shared_ptr<session::SecureConn> conn) : conn_(std::move(conn)) {}
  base::Error Close() override { return conn_->Close(); }
  base::Result<size_t> Read(std::span<char> buffer) override { return conn_->Read(buffer); }
  base::Error SetDeadline(session::SecureDeadline deadline) override {
    return conn_->SetDeadline(deadline);
  }
  base::Result<size_t> Write(std::string_view data) override { return conn_->Write(data); }

 private:
  std::shared_ptr<session::SecureConn> conn_;
};

// The service itself: LocalSystem, run by the service manager, in session 0.
base::Error checkService(const secureHost& host, uint32_t sid) {
  // Process id 0 asks for the service's own token, as startSecureWorker does again below.
  base::Result<std::unique_ptr<platform::Token>> own = host.system.tokens->ProcessToken(0);
  if (!own) return errSecureNotSystem;
  base::Result<std::string> user = (*own)->User();
  // The order of the checks decides which error is reported: first who the service is, then the
  // sessions, then the console. A SYSTEM service in session 1 gives errSecureServiceSession; with
  // the service in session 0, a target of 2 and the console on 5, the result is
  // errSecureSessionChanged.
  if (!host.machine || !user || *user != kLocalSystemSid) return errSecureNotSystem;
  base::Result<uint32_t> session = (*own)->SessionId();
  if (!session || *session != 0 || !realSession(sid)) return errSecureServiceSession;
  if (host.system.sessions->ActiveConsoleSessionId() != sid) return errSecureSessionChanged;
  return {};
}

}  // namespace

std::string secureWorkerCommandLine(const std::filesystem::path& program, std::string_view pipe,
                                    uint32_t servicePid) {
  // The program path and the pipe name are quoted because a path may hold spaces. For program C:/A
  // B/x.exe, pipe p and parent 640 the line splits into six arguments, with the pipe name at index
  // 3.
  return fmt::format("\"{}\" secure-helper --pipe \"{}\" --parent {}", session::PathText(program),
                     pipe, servicePid);
}

bool controlPermitted(const session::StartParams& params) {
  // Asking for control is not enough: with Control true and no kCapControlInput in Caps the worker
  // is configured without control.
  return params.Control &&
         std::find(params.Caps.begin(), params.Caps.end(), kCapControlInput) != params.Caps.end();
}

base::Result<std::unique_ptr<secureWorkerProcess>> startSecureWorker(
    const secureHost& host, const base::Context& ctx, uint32_t sid,
    const session::StartParams& params) {
  const runnerSystem& system = host.system;
  // Runs before anything is created, so a refusal leaves no pipe, job or process to undo.
  if (base::Error err = checkService(host, sid)) return base::Fail(err);

  base::Result<std::unique_ptr<platform::Token>> own = system.tokens->ProcessToken(0);
  if (!own) return base::Fail(base::Errorf("jeton du service : {}", own.error()));
  // The session id is changed on a copy, which leaves the service's own token in its session.
  base::Result<std::unique_ptr<platform::Token>> token = (*own)->Duplicate();
  if (!token) return base::Fail(base::Errorf("duplication du jeton : {}", token.error()));
  if (base::Error err = (*token)->SetSessionId(sid)) {
    return base::Fail(base::Errorf("session du jeton : {}", err));
  }

  // Each resource is moved into `start` as soon as it exists, so a return from a later step
  // releases what the earlier ones made.
  workerStart start;
  base::Result<std::unique_ptr<session::HelperPipe>> pipe =
      session::NewHelperPipe(*system.pipes, kLocalSystemSid);
  if (!pipe) return base::Fail(base::Errorf("canal du module : {}", pipe.error()));
  start.pipe = std::move(*pipe);
  base::Result<std::unique_ptr<platform::Job>> job = system.processes->CreateJob();
  if (!job) return base::Fail(base::Errorf("job du module : {}", job.error()));
  start.job = std::move(*job);
  // Set before the process is started, so the worker is covered by the limit from the moment it is
  // added.
  if (base::Error err = start.job->SetKillOnClose()) {
    return base::Fail(base::Errorf("limites du job : {}", err));
  }
  base::Result<std::filesystem::path> program = system.self->ExecutablePath();
  if (!program) return base::Fail(program.error());
  // The worker never gets the service's own variables.
  base::Result<std::vector<std::string>> environment = (*token)->EnvironmentBlock();
  if (!environment) {
    return base::Fail(textOnly("environnement du module sécurisé : ", environment.error()));
  }

  platform::StartRequest request;
  request.application = *program;
  request.command_line =
      secureWorkerCommandLine(*program, start.pipe->Name, system.self->ProcessId());
  request.environment = std::move(*environment);
  // Suspended, so that no worker code runs before the process is in the job; a child started
  // earlier would be outside it.
  request.creation_flags = platform::CreationFlags::kSuspended | platform::CreationFlags::kNoWindow;
  request.token = token->get();
  request.desktop = std::string(kWinlogonDesktop);
  base::Result<std::unique_ptr<platform::Process>> process = system.processes->Start(request);
  if (!process) return base::Fail(textOnly("lancement du module sécurisé : ", process.error()));
  start.process = std::move(*process);
  if (base::Error err = start.job->Add(*start.process)) {
    return base::Fail(base::Errorf("rattachement au job : {}", err));
  }
  if (base::Error err = start.process->Resume()) {
    return base::Fail(base::Errorf("reprise du module : {}", err));
  }

  std::shared_ptr<session::SecureConn> conn;
  {
    // The wait ends at kSecureConnectLimit or when ctx ends, whichever is first. The time comes
    // from the host's clock, so a fake clock controls it.
    auto [connect, stop] = base::WithTimeout(ctx, kSecureConnectLimit, *host.clock);
    base::Result<std::unique_ptr<platform::PipeEnd>> accepted =
        start.pipe->Accept(connect, start.process->Id());
    // Called before the result is examined, so the timer is released on failure as well.
    stop();
    if (!accepted) return base::Fail(base::Errorf("connexion du module : {}", accepted.error()));
    conn = std::make_shared<session::pipeSecureConn>(std::move(*accepted));
  }
  // Until the start returns, the end of the session closes the connection under the handshake.
  base::StopFunc closeOnEnd = base::AfterFunc(ctx, [conn] { (void)conn->Close(); });
  session::SecureConfig config{sid, params.TechnicianName, params.DeviceName,
                               controlPermitted(params)};
  base::Result<std::unique_ptr<session::SecureWorkerClient>> client =
      session::NewSecureWorkerClient(std::make_unique<sharedSecureConn>(conn), config, *host.clock);
  (void)closeOnEnd.StopAndWait();
  if (!client) return base::Fail(base::Errorf("configuration du module : {}", client.error()));
  // The session may have ended just as the handshake succeeded, and the hook may then have closed
  // the connection. Without this check the caller would get a worker it cannot talk to.
  if (base::Error err = ctx.Err()) {
    (void)(*client)->Close();
    return base::Fail(err);
  }
  // Set before the process and the job are moved out. The destructor of `start` then leaves the
  // worker running and still closes the pipe object.
  start.handedOver = true;
  return std::unique_ptr<secureWorkerProcess>(std::make_unique<hostedSecureWorker>(
      std::move(*client), std::move(start.process), std::move(start.job), *host.clock));
}

}  // namespace vls::core
