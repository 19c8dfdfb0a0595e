// runLoginScreen: a session that the service runs itself on the logon screen
// (service_runners.hpp).
#include <atomic>
#include <memory>
#include <string>

#include "agent/internal/core/agent/binding_watch.hpp"
#include "agent/internal/core/agent/console_identity.hpp"
#include "agent/internal/core/agent/service_runners.hpp"

namespace vls::core {

const base::Error errWindowsLogonMeanwhile = base::New("une session Windows vient d'être ouverte");

namespace {

// Everything one logon-screen session sets up; the destructor undoes it, last first: the link,
// the worker's hook, the worker, the context.
struct loginRun {
  explicit loginRun(const base::Context& ctx) { std::tie(inner, cancel) = base::WithCancel(ctx); }
  loginRun(const loginRun&) = delete;
  loginRun& operator=(const loginRun&) = delete;
  ~loginRun() {
    if (link) link->Close();
    (void)workerHook.StopAndWait();
    if (worker) worker->Close();
    cancel();
    watch.reset();
  }

  base::Context inner;
  base::CancelFunc cancel;
  std::unique_ptr<secureWorkerProcess> worker;
  base::StopFunc workerHook;
  secureTarget target;
  std::unique_ptr<bindingWatch> watch;
  std::unique_ptr<session::Link> link;
  // The user ended the session from the secure desktop's banner.
  std::atomic<bool> userEnded{false};
};

}  // namespace

runnerOutcome runLoginScreen(const localRunner& runner, const base::Context& ctx, uint32_t console,
                             const sessionRequest& request) {
  // Nobody is there to give consent.
  if (request.params.ConsentRequired) return {"", kOutcomeNoUser, {}};
  const serviceParts& parts = *runner.service;
  const runnerSystem& system = parts.system;
  loginRun run(ctx);

  base::Result<std::unique_ptr<secureWorkerProcess>> worker =
      parts.startWorker(run.inner, console, request.params);
  if (!worker) {
    return {"", kOutcomeFailed, base::Errorf("écran d'ouverture de session : {}", worker.error())};
  }
  run.worker = std::move(*worker);
  run.workerHook = base::AfterFunc(run.inner, [w = run.worker.get()] { w->closeClient(); });

  run.target = secureTarget{console, {}, true};
  auto holds = [&run, &system] { return run.target.current(*system.sessions, *system.tokens); };
  if (!holds()) return {"", kOutcomeFailed, errWindowsLogonMeanwhile};
  if (base::Error err = request.accept ? request.accept() : base::Error()) {
    return {"", kOutcomeRan, err};
  }
  run.watch = std::make_unique<bindingWatch>(run.inner, run.cancel, *parts.clock, holds);

  // In direct mode nothing is in flight towards a helper: the session ends at once.
  brokerEnd end = [&run](bool byUser) {
    if (byUser) run.userEnded.store(true);
    run.cancel();
  };
  session::DesktopHandler broker =
      secureBrokerHandler(parts.secure(), run.inner, run.worker.get(), run.target, end,
                          controlPermitted(request.params), runner.log);
  const bool sas = request.params.Control && parts.sasOffered();
  base::Result<std::unique_ptr<localSession>> session =
      parts.startLoginScreen ? parts.startLoginScreen(run.inner, broker, sas, request.params)
                             : runner.engine->startLoginScreen(broker, sas, request.params);
  // Accepted already: the gateway hears the end of a session that never streamed.
  if (!session) return {"", kOutcomeRan, session.error()};
  runner.log.Info("prise en main de l'écran d'ouverture de session (personne n'est connecté)",
                  {logging::Uint("session_windows", console)});

  run.link = directLink(runner.log, runner.makeDirectLink, request.stunURLs);
  static const config::CertPool kNoPool;
  std::string reason =
      (*session)->relay(run.inner, request.streamURL, request.pool ? *request.pool : kNoPool,
                        request.streamToken, run.link.get());
  (*session)->close();
  // The user's own end holds whatever came after it.
  if (run.userEnded.load())
    return {std::string(session::end_reason::kUserTerminated), kOutcomeRan, {}};
  // The Windows session changed under the session (its watcher or broker ended it).
  if (!ctx.Err() && run.inner.Err()) {
    reason = consoleIdentity(*system.sessions).empty()
                 ? std::string(session::end_reason::kAgentClosed)
                 : std::string(session::end_reason::kWindowsLogon);
  }
  return {reason, kOutcomeRan, {}};
}

}  // namespace vls::core
