#include "agent/internal/session/helper/helper.hpp"

#include <memory>
#include <string>
#include <utility>

#include "agent/internal/config/records.hpp"
#include "agent/internal/session/helper/helper_config.hpp"
#include "agent/internal/session/helper/pipe_link.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"
#include "agent/internal/session/secure/desktop_pipe.hpp"
#include "agent/internal/session/session_for_relay.hpp"
#include "agent/internal/session/transport/relay.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/task.hpp"

namespace vls::session {
namespace {

// The service's desktop announcements waiting for the session's outgoing queue.
constexpr size_t kAnnouncementQueue = 8;

// What one run of the helper holds once it has its start block. Leaving closes the pipe first,
// so that the reader's pending read returns, and the link, so that a reader waiting for room
// for a signal gives up, then joins the tasks: nothing outlives what it uses, whatever the way
// out.
class helperRun {
 public:
  explicit helperRun(platform::PipeEnd& pipe) : pipe(pipe), w(pipe) {}
  ~helperRun() {
    pipe.Close();
    if (link) link->Close();
    if (desktop) desktop->close();
    if (session) session->Close();
    tasks.Cancel();
    tasks.Wait();
  }
  helperRun(const helperRun&) = delete;
  helperRun& operator=(const helperRun&) = delete;

  // Reads until the pipe fails or the service says "Q"; each message goes to the desktop pipe,
  // else to the direct link, else nowhere. Waits for nothing but the pipe and, for a signal,
  // room in the link's Outbound. Its end also ends the session stream (with "EXPIRED" unless it
  // ended already).
  void readPipe() {
    // One message read into again and again: its memory serves the next one.
    helperMsg msg;
    for (;;) {
      if (readMsgInto(pipe, msg) || msg.kind == helper_kind::kQuit) break;
      const bool taken = desktop && desktop->deliver(msg.kind, msg.payload);
      if (msg.kind == helper_kind::kDesktop) announced.Close();
      if (!taken && link) link->deliver(msg.kind, msg.payload);
    }
    if (desktop) desktop->close();
    stopRelay();
  }

  // Hands the service's desktop announcements to the session's queue for the viewer, outside
  // the pipe reader.
  void forwardAnnouncements(const base::Context& ctx) {
    for (;;) {
      base::Result<protocol::ServiceMessage> msg = announcements.Receive(ctx);
      if (!msg) return;
      session->emitWaiting(*msg);
    }
  }

  platform::PipeEnd& pipe;
  lockedWriter w;
  std::shared_ptr<DesktopPipe> desktop;
  std::shared_ptr<Session> session;
  base::Context relayCtx;
  base::CancelFunc stopRelay;
  base::Event announced;  // the service's "B" came
  base::Queue<protocol::ServiceMessage> announcements{kAnnouncementQueue};
  std::unique_ptr<PipeLink> link;
  // Last: joined first, before the members its tasks use go.
  base::TaskGroup tasks;
};

}  // namespace

const base::Error errHelperConfigExpected = base::New("configuration helper attendue");

base::Error RunHelper(platform::PipeEnd& pipe, HelperOptions options) {
  base::Result<helperMsg> first = readMsg(pipe);
  if (!first || first->kind != helper_kind::kStart) {
    pipe.Close();
    return errHelperConfigExpected;
  }
  HelperConfig cfg;
  if (base::Error err = base::json::Unmarshal(first->payload, cfg)) {
    pipe.Close();
    return err;
  }
  const base::Clock& clock = *options.seams.clock;
  helperRun run(pipe);
  if (cfg.secure_broker) run.desktop = std::make_shared<DesktopPipe>(run.w, clock);
  options.seams.desktopPipe = run.desktop;
  auto [session, decision] = Start(cfg.start, *options.system, std::move(options.seams));
  run.session = session;
  const char decisionByte = static_cast<char>(static_cast<int>(decision));
  if (base::Error err = run.w.write(helper_kind::kDecision, std::string_view(&decisionByte, 1))) {
    return err;
  }
  if (decision != Decision::kAccepted) return {};

  if (run.desktop) {
    run.desktop->onInfo = [&run](const protocol::ServiceMessage& msg) {
      (void)run.announcements.TrySend(msg);
    };
    run.tasks.Go("annonces du service",
                 [&run](const base::Context& ctx) { run.forwardAnnouncements(ctx); });
  }
  base::Result<config::CertPool> roots = config::Config{"", cfg.ca_pem}.CAPool();
  if (!roots) return roots.error();
  // Of its own: only the session's end, the reader's end and leaving here stop the stream.
  std::tie(run.relayCtx, run.stopRelay) = base::WithCancel(base::Background());
  if (cfg.direct) run.link = std::make_unique<PipeLink>(run.w);
  run.tasks.Go("lecteur du canal", [&run](const base::Context&) { run.readPipe(); });

  // The stream opens once the service has told the gateway that the session is accepted, or
  // frames could reach the relay first.
  if (!base::Select(run.relayCtx, {&run.announced})) {
    (void)run.w.write(helper_kind::kEnd, end_reason::kExpired);
    return {};
  }
  SessionForRelay view(*session);
  const std::string reason =
      Relay(run.relayCtx, cfg.stream_url, *roots, cfg.token, view, run.link.get(),
            RelayOptions{.dial = std::move(options.dial), .clock = &clock});
  session->Close();
  run.stopRelay();
  (void)run.w.write(helper_kind::kEnd, reason);
  return {};
}

}  // namespace vls::session
