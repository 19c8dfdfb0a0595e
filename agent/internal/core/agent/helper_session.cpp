// runHelperSession: the session helper's run as the service sees it (service_runners.hpp).
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agent/internal/config/load.hpp"
#include "agent/internal/core/agent/binding_watch.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/session/helper/bridge.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"

namespace vls::core {

const base::Error errHelperIdentity = base::New("identité de la session Windows indisponible");
const base::Error errUnknownDecision = base::New("décision du helper inconnue");

namespace {

runnerOutcome failed(base::Error err) { return {"", kOutcomeFailed, std::move(err)}; }

// Both directions of the pipe at once.
void setPipeDeadline(platform::PipeEnd& end, platform::PipeDeadline deadline) {
  (void)end.SetReadDeadline(deadline);
  (void)end.SetWriteDeadline(deadline);
}

platform::PipeDeadline fromNow(base::Duration d) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// Everything one helper session sets up; the destructor undoes it, last first, on every way
// out: the worker, the pipe, the helper process, the listening pipe, the link, the context.
struct helperRun {
  helperRun(const serviceParts& parts, const base::Context& ctx) : parts(parts) {
    std::tie(inner, cancel) = base::WithCancel(ctx);
  }
  helperRun(const helperRun&) = delete;
  helperRun& operator=(const helperRun&) = delete;

  ~helperRun() {
    (void)deadlineHook.StopAndWait();
    (void)workerHook.StopAndWait();
    if (worker) worker->Close();
    if (end) end->Close();
    if (helper.process) finishHelperProcess(*helper.process, *parts.clock);
    helper.process.reset();
    if (helper.pipe) helper.pipe->Close();
    if (link) link->Close();
    cancel();
    watch.reset();
    // The bridge ends once its pipe is closed (and its pumps once the link is).
    if (bridgeTask.joinable()) bridgeTask.join();
  }

  bool targetHolds() const { return target.current(*parts.system.sessions, *parts.system.tokens); }

  const serviceParts& parts;
  base::Context inner;
  base::CancelFunc cancel;
  std::unique_ptr<session::Link> link;
  launchedHelper helper;
  secureTarget target;
  std::unique_ptr<bindingWatch> watch;
  std::unique_ptr<platform::PipeEnd> end;
  base::StopFunc deadlineHook;
  std::unique_ptr<secureWorkerProcess> worker;
  base::StopFunc workerHook;
  std::unique_ptr<session::lockedWriter> writer;
  std::unique_ptr<session::Bridge> bridge;
  std::thread bridgeTask;
  // The user ended the session from the secure desktop's banner.
  std::atomic<bool> userEnded{false};
};

// Asks a helper that is still streaming to quit, and takes the reason it reports.
std::string quitHelper(helperRun& run) {
  (void)run.end->SetWriteDeadline(fromNow(kQuitWriteTimeout));
  (void)run.writer->write(session::helper_kind::kQuit, "");
  auto [wait, stop] = base::WithTimeout(base::Background(), kQuitReasonWait, *run.parts.clock);
  base::Result<std::string> reason = run.bridge->ended.Receive(wait);
  stop();
  return reason ? *reason : std::string(session::end_reason::kExpired);
}

}  // namespace

base::Duration helperDecisionTime(const session::StartParams& params) {
  if (params.ConsentRequired && params.ConsentTimeout > base::Duration::zero()) {
    return params.ConsentTimeout + kHelperGrace;
  }
  return kHelperGrace;
}

session::HelperConfig helperConfigFor(const sessionRequest& request, std::string caPem,
                                      bool direct) {
  session::HelperConfig config;
  config.start = request.params;
  config.stream_url = request.streamURL;
  config.ca_pem = std::move(caPem);
  config.token = request.streamToken;
  config.direct = direct;
  config.secure_broker = true;
  return config;
}

runnerOutcome runHelperSession(const localRunner& runner, const base::Context& ctx,
                               const sessionRequest& request) {
  const serviceParts& parts = *runner.service;
  const runnerSystem& system = parts.system;
  helperRun run(parts, ctx);

  base::Result<config::LoadedConfig> loaded = config::LoadConfig(parts.paths);
  if (!loaded) return failed(loaded.error());
  if (loaded->invalid) return failed(loaded->invalid);
  run.link = directLink(runner.log, runner.makeDirectLink, request.stunURLs);
  base::Result<std::string> start = base::json::Marshal(
      helperConfigFor(request, loaded->config.server_ca_pem, run.link != nullptr));
  if (!start) return failed(start.error());

  base::Result<launchedHelper> launched = launchHelperProcess(system);
  if (!launched) return failed(launched.error());
  run.helper = std::move(*launched);
  const uint32_t pid = run.helper.process->Id();
  base::Result<uint32_t> sid = system.tokens->ProcessSessionId(pid);
  if (!sid) return failed(sid.error());

  // The session belongs to the user the helper runs as, in the session it runs in.
  base::Result<secureUserIdentity> identity = secureIdentityForProcess(*system.tokens, pid);
  if (!identity || !secureIdentityCurrent(*system.sessions, *system.tokens, *sid, *identity)) {
    return failed(errHelperIdentity);
  }
  run.target = secureTarget{*sid, *identity, false};
  run.watch = std::make_unique<bindingWatch>(run.inner, run.cancel, *parts.clock,
                                             [&run] { return run.targetHolds(); });

  {
    auto [connect, stop] = base::WithTimeout(run.inner, kHelperGrace, *parts.clock);
    base::Result<std::unique_ptr<platform::PipeEnd>> accepted =
        run.helper.pipe->Accept(connect, pid);
    stop();
    if (!accepted) return failed(base::Errorf("connexion helper: {}", accepted.error()));
    run.end = std::move(*accepted);
  }

  // Until the decision, the end of the session unblocks the pipe at once. A pipe's deadline
  // binds only the calls that start after it, so the hook also closes the end: that is what
  // wakes the read of the decision already under way.
  setPipeDeadline(*run.end, fromNow(helperDecisionTime(request.params)));
  run.deadlineHook = base::AfterFunc(run.inner, [end = run.end.get()] {
    setPipeDeadline(*end, std::chrono::steady_clock::now());
    end->Close();
  });
  if (base::Error err = session::writeMsg(*run.end, session::helper_kind::kStart, *start)) {
    return failed(err);
  }
  session::HelperDecision decision = session::ReadDecision(*run.end);
  if (decision.err) return failed(decision.err);
  // The helper runs as the user: a byte it makes up is its failure, never another outcome (4
  // would tell the technician that nobody is logged on).
  if (decision.decision > session::helper_decision::kFailure) {
    return failed(base::Errorf("{} : {}", errUnknownDecision, int{decision.decision}));
  }
  if (decision.decision != session::helper_decision::kAccepted) {
    return {"", decision.decision, {}};
  }
  if (!run.deadlineHook.StopAndWait() || run.inner.Err()) {
    return failed(run.inner.Err() ? run.inner.Err() : base::ErrCanceled);
  }
  setPipeDeadline(*run.end, std::nullopt);
  if (base::Error err = request.accept ? request.accept() : base::Error()) {
    return {"", kOutcomeRan, err};
  }

  base::Result<std::unique_ptr<secureWorkerProcess>> worker =
      parts.startWorker(run.inner, *sid, request.params);
  if (!worker) {
    runner.log.Warn("bureau sécurisé indisponible", {logging::Err("erreur", worker.error())});
  } else {
    run.worker = std::move(*worker);
    run.workerHook = base::AfterFunc(run.inner, [w = run.worker.get()] { w->closeClient(); });
  }
  const bool sas = run.worker && request.params.Control && parts.sasOffered();

  run.writer = std::make_unique<session::lockedWriter>(*run.end);
  run.bridge = std::make_unique<session::Bridge>(*run.end, *run.writer, run.link.get());
  // The broker's end of the session waits for its reply to be written, so that the helper
  // reads the reply before "Q".
  auto endAfterReply = std::make_shared<std::atomic<bool>>(false);
  brokerEnd end = [&run, endAfterReply](bool byUser) {
    if (byUser) run.userEnded.store(true);
    endAfterReply->store(true);
  };
  session::DesktopHandler broker =
      secureBrokerHandler(parts.secure(), run.inner, run.worker.get(), run.target, end,
                          controlPermitted(request.params), runner.log);
  run.bridge->desktop = std::move(broker);
  run.bridge->afterDesktopReply = [&run, endAfterReply] {
    if (endAfterReply->exchange(false)) run.cancel();
  };
  run.bridge->desktopInfo.t = "desktop";
  run.bridge->desktopInfo.secure = run.worker != nullptr;
  run.bridge->desktopInfo.sas = sas;
  run.bridgeTask = std::thread([bridge = run.bridge.get()] { bridge->Run(); });

  (void)base::Select({&run.bridge->ended, &run.inner.Done()});
  std::optional<std::string> reason = run.bridge->ended.TryReceive();
  if (!reason) reason = quitHelper(run);
  // The user's own end holds whatever the helper reports after it.
  if (run.userEnded.load()) reason = std::string(session::end_reason::kUserTerminated);
  return {*reason, kOutcomeRan, {}};
}

}  // namespace vls::core
