/*
 * Moves a session's frames, messages and inputs between its queues, the socket and the optional
 * link, with one task for each flow. The tasks share the socket, the input limit and two flags,
 * stopped_ and demoted_. A task that loses the stream posts a reason through end, and awaitEnd
 * weighs it against the session's own signals. The calls go start, awaitEnd, finalise, and
 * destruction then cancels the tasks and aborts the socket.
 */
#include "agent/internal/session/transport/relay_run.hpp"

#include <optional>

#include "agent/internal/session/transport/relay.hpp"
#include "shared/protocol/file_chunk.hpp"
#include "shared/protocol/service_message.hpp"
#include "shared/protocol/stream_input.hpp"
#include "shared/protocol/stream_signal.hpp"

namespace vls::session {

namespace {

// A context bounded by `timeout` on `clock`, cancelled when the scope ends.
class Bounded {
 public:
  Bounded(const base::Context& parent, base::Duration timeout, const base::Clock& clock) {
    std::tie(ctx, cancel_) = base::WithTimeout(parent, timeout, clock);
  }
  ~Bounded() { cancel_(); }
  base::Context ctx;

 private:
  base::CancelFunc cancel_;
};

std::string_view AsText(const LinkBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The caller's context is kept beside the tasks' one because finalise writes its notice outside
// the tasks.
relayRun::relayRun(const base::Context& ctx, std::shared_ptr<RelaySocket> socket,
                   RelaySession& session, Link* link, const base::Clock& clock)
    : caller_(ctx),
      socket_(std::move(socket)),
      session_(session),
      link_(link),
      clock_(clock),
      rate_(clock),
      tasks_(ctx) {}

relayRun::~relayRun() {
  tasks_.Cancel();
  socket_->abort();
}

void relayRun::start() {
  tasks_.Go("relais: images", [this](const base::Context& ctx) { framesWriter(ctx); });
  tasks_.Go("relais: services", [this](const base::Context& ctx) { serviceWriter(ctx); });
  tasks_.Go("relais: lecture", [this](const base::Context& ctx) { reader(ctx); });
  // watchdog and linkPump use link_ without a null check, so they may be started only here.
  if (link_) {
    tasks_.Go("relais: surveillance", [this](const base::Context& ctx) { watchdog(ctx); });
    tasks_.Go("relais: lien", [this](const base::Context& ctx) { linkPump(ctx); });
  }
  tasks_.Go("relais: keepalive", [this](const base::Context& ctx) { keepalive(ctx); });
}

// The first cause wakes the wait, but precedence decides the reason. If the context ends and the
// reader's read fails because of it, the result is EXPIRED, not VIEWER_DISCONNECTED.
std::string relayRun::awaitEnd() {
  enum class Cause { kReboot, kTerminate, kEnd };
  base::Result<Cause> cause =
      base::Select<Cause>(tasks_.context(), {{Cause::kReboot, &session_.reboot()},
                                             {Cause::kTerminate, &session_.terminate()},
                                             {Cause::kEnd, &ends_}});
  std::string reason(end_reason::kExpired);
  if (cause && *cause == Cause::kReboot) reason = end_reason::kDeviceReboot;
  // A task that failed because the relay context ended leaves its reason too: the end of the
  // context comes first.
  if (cause && *cause == Cause::kEnd && !tasks_.context().Err()) {
    reason = ends_.TryReceive().value_or(reason);
  }
  // The wait leaves the terminate signal in its queue, so it can still be seen here. It overrides
  // the others: a reboot and a terminate raised together give USER_TERMINATED.
  if (session_.terminate().Size() > 0) reason = end_reason::kUserTerminated;
  return reason;
}

void relayRun::finalise(std::string_view reason) {
  // Set before the notice, so that sendText and sendBinary refuse anything a task starts to send
  // from here on.
  stopped_ = true;
  if (reason != end_reason::kUserTerminated) return;
  session_.endInput();
  // The notice alone goes out after the stop: it is the viewer's one way to learn that the
  // user, not the network, ended the session.
  Bounded write(base::WithoutCancel(caller_), kRelayNoticeTimeout, clock_);
  (void)socket_->writeText(write.ctx, kRelayEndNotice);
}

bool relayRun::sendBinary(protocol::ByteView data) {
  // The calling task takes this false for a lost viewer and posts a reason, which has no effect
  // because awaitEnd has returned by then.
  if (stopped_) return false;
  Bounded write(tasks_.context(), kRelayBinaryWriteTimeout, clock_);
  return !socket_->writeBinary(write.ctx, data);
}

bool relayRun::sendText(std::string_view data) {
  if (stopped_) return false;
  Bounded write(tasks_.context(), kRelayTextWriteTimeout, clock_);
  return !socket_->writeText(write.ctx, data);
}

// Never blocks, so a failing task can leave at once even when nobody takes its reason.
void relayRun::end(std::string_view reason) { (void)ends_.TrySend(std::string(reason)); }

void relayRun::demote() {
  link_->Demote();
  // framesWriter and the watchdog may both get here; the exchange lets just one of them tell the
  // session.
  if (!demoted_.exchange(true)) session_.setDirect(false);
}

void relayRun::inputStep(const base::Result<protocol::InputMessage>& input, bool viaLink) {
  // Unreadable inputs are turned away before the limit and use none of it. Both paths share the
  // one count: 300 inputs by the relay and 200 by the link within a window make 500, of which 400
  // are applied.
  if (stopped_ || !input || !rate_.allow()) return;
  session_.inputFrom(*input, link_, viaLink);
}

void relayRun::framesWriter(const base::Context& ctx) {
  for (;;) {
    base::Result<outFrame> frame = session_.frames().Receive(ctx);
    if (!frame || stopped_) return;
    // Checked before frameSent, so a frame from an earlier desktop is neither recorded as sent nor
    // given a mark.
    if (frame->generation != session_.desktopGeneration()) continue;
    // Called once, before the path is chosen, so the same mark follows the frame whichever way it
    // goes.
    std::string mark = session_.frameSent(frame->data, frame->level, frame->cursor, frame->probe,
                                          frame->generation);
    if (link_ && link_->Direct()) {
      // An overdue link loses this very frame too: after demote control falls through to the relay
      // write below, as it does when SendFrame refuses.
      if (session_.overdue(kRelayOverdue)) {
        demote();
      } else if (link_->SendFrame(frame->data)) {
        link_->SendMark(protocol::AsBytes(mark));
        continue;
      }
    }
    if (!sendBinary(frame->data) || !sendText(mark)) {
      end(end_reason::kViewerDisconnected);
      return;
    }
  }
}

void relayRun::serviceWriter(const base::Context& ctx) {
  for (;;) {
    base::Result<OutMsg> msg = session_.out().Receive(ctx);
    if (!msg) return;
    // The kind also picks the time limit: 60 s for binary, 10 s for text.
    bool sent = msg->binary ? sendBinary(protocol::AsBytes(msg->data)) : sendText(msg->data);
    if (!sent) {
      end(end_reason::kViewerDisconnected);
      return;
    }
  }
}

void relayRun::reader(const base::Context& ctx) {
  for (;;) {
    base::Result<RelaySocket::Message> msg = socket_->read(ctx);
    // A cancelled context lands here as well; awaitEnd disregards the reason in that case.
    if (!msg) {
      end(end_reason::kViewerDisconnected);
      return;
    }
    if (stopped_) continue;
    if (msg->binary) {
      base::Result<protocol::FileChunk> chunk =
          protocol::ParseFileChunk(protocol::AsBytes(msg->data));
      // Malformed chunks, and those that come after input has ended, are dropped without ending
      // the session.
      if (chunk && !session_.inputEnded()) session_.chunk(chunk->id, chunk->content);
      continue;
    }
    handleText(msg->data);
  }
}

// The order of the attempts is the routing: input, then service request, and whatever is left goes
// to the link as signalling. Without a link the rest is dropped.
void relayRun::handleText(std::string_view text) {
  if (base::Result<protocol::InputMessage> input = protocol::ParseInput(text)) {
    return inputStep(input, false);
  }
  if (base::Result<protocol::ServiceMessage> request = protocol::ParseViewerService(text)) {
    return session_.Service(*request);
  }
  if (link_) link_->Signal(protocol::AsBytes(text));
}

void relayRun::watchdog(const base::Context& ctx) {
  base::Timer tick = clock_.NewTimer(kRelayWatchdogPeriod);
  for (;;) {
    base::Result<int> ready = base::Select(ctx, {&link_->Done(), &tick});
    if (!ready || *ready == 0) return;
    // framesWriter tests this only when it has a frame in hand. The 100 ms tick also catches a
    // link that falls behind while no new frame comes.
    if (link_->Direct() && session_.overdue(kRelayOverdue)) demote();
    tick.Reset(kRelayWatchdogPeriod);
  }
}

void relayRun::linkPump(const base::Context& ctx) {
  enum class Ready { kDone, kInput, kOutbound };
  for (;;) {
    base::Result<Ready> ready = base::Select<Ready>(ctx, {{Ready::kDone, &link_->Done()},
                                                          {Ready::kInput, &link_->Inputs()},
                                                          {Ready::kOutbound, &link_->Outbound()}});
    if (!ready || *ready == Ready::kDone) return;
    if (*ready == Ready::kInput) {
      if (std::optional<LinkBytes> input = link_->Inputs().TryReceive()) {
        inputStep(protocol::ParseInput(AsText(*input)), true);
      }
      continue;
    }
    std::optional<LinkBytes> message = link_->Outbound().TryReceive();
    if (!message) continue;
    std::string_view text = AsText(*message);
    base::Result<protocol::Signal> signal = protocol::ParseSignal(text);
    // Signals of other kinds pass to the viewer unchanged. A path other than DIRECT sets the
    // session to not direct, and a DIRECT that comes after a demotion is skipped entirely, so the
    // viewer does not hear of it either.
    if (signal && signal->kind == "path") {
      bool direct = signal->path == "DIRECT";
      // A link that is not direct (any more) never takes the frames back.
      if (direct && !link_->Direct()) continue;
      session_.setDirect(direct);
    }
    if (!sendText(text)) {
      end(end_reason::kViewerDisconnected);
      return;
    }
  }
}

void relayRun::keepalive(const base::Context& ctx) {
  base::Timer tick = clock_.NewTimer(kRelayPingPeriod);
  for (;;) {
    if (!base::Select(ctx, {&tick})) return;
    // The next ping is timed from the end of this one, so a silent viewer is noticed at most about
    // 5 + 15 = 20 s after the last answer.
    Bounded ping(ctx, kRelayPingTimeout, clock_);
    // A ping that fails because the session is ending says nothing about the viewer, so it posts
    // no reason.
    if (socket_->ping(ping.ctx) && !ctx.Err()) {
      end(end_reason::kViewerDisconnected);
      return;
    }
    if (ctx.Err()) return;
    tick.Reset(kRelayPingPeriod);
  }
}

}  // namespace vls::session
