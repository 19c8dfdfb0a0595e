/*
 * Sends the hello, waits for its acknowledgement, then drives the connection from one select loop
 * over timers and two one-slot queues. Reads block on a task of their own, which hands each
 * envelope to dispatch and posts the error that ended it to the loop; a certificate renewal posts
 * its result the same way. Inventory requests and session offers get their own tasks, so that
 * reading goes on meanwhile. The threads share the last acknowledgement time under mu_. Every
 * return of run goes through finish, which joins the tasks before it detaches the neighbours.
 */
#include "agent/internal/core/gateway/conn.hpp"

#include <boost/url/parse.hpp>

#include "agent/internal/config/load.hpp"
#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/core/neighbours/version.hpp"
#include "agent/internal/netpath/proxy_rules.hpp"
#include "agent/internal/policy/local_floor.hpp"
#include "base/uuid.hpp"

namespace vls::core {
namespace {

// The hello announces these in this order, and the hello test compares the whole list.
constexpr const char* kCapabilities[] = {
    "inventory.windows.v1", "session.services.v1", "agent.commands.v1",  "agent.update.v1",
    "help.updates.v1",      "help.validation.v1",  "software.manage.v1",
};

void SetTimestamp(google::protobuf::Timestamp* out, const base::Time& t) {
  out->set_seconds(t.Unix());
  out->set_nanos(t.Nanosecond());
}

base::Time FromTimestamp(const google::protobuf::Timestamp& t) {
  return base::Time::Unix(t.seconds(), t.nanos());
}

// host:port of the gateway (443 when the URL names no port), "" when the URL does not parse.
std::string GatewayAddress(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  std::string port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                   : std::string("443");
  return netpath::JoinHostPort(parsed->host_address(), port);
}

}  // namespace

// An unset field reads as 0 and gives 60 s, as do 14 and 601: a value out of range takes the
// default and is not clamped to the nearer bound.
base::Duration heartbeatInterval(uint32_t seconds) {
  if (seconds >= 15 && seconds <= 600) return std::chrono::seconds(seconds);
  return std::chrono::seconds(60);
}

// For 60 s the tenth is 6 s, so the draw lies between 54 s and 66 s.
base::Duration jitter(base::Duration d, base::Random& random) {
  base::Duration tenth = d / 10;
  return random.DurationBetween(d - tenth, d + tenth);
}

// With 60 s the limit is 150 s, and exactly 150 s still counts as alive. run asks only when a
// heartbeat is due, so the connection ends at the first heartbeat tick past the limit.
bool connectionDead(base::Duration since_ack, base::Duration interval) {
  return since_ack > 2 * interval + std::chrono::seconds(30);
}

config::State conn::state() const { return a_.enrolledState(); }

// Called by run after the HelloAck and by the read task for each HeartbeatAck, while run reads the
// value: hence the lock. With a monotonic reading, a change of the wall clock neither fakes nor
// hides a silence.
void conn::setLastAck() {
  std::lock_guard lock(mu_);
  lastAck_ = clock().Monotonic();
}

base::Duration conn::sinceLastAck() const {
  std::lock_guard lock(mu_);
  return clock().Monotonic() - lastAck_;
}

agentv1::Hello conn::hello() const {
  agentv1::Hello h;
  h.set_protocol_major(1);
  h.set_protocol_minor(0);
  h.set_agent_version(kVersion);
  inventory::OSDescription os = inventory::OSDetails(deps_.sources);
  agentv1::OsInfo* info = h.mutable_os();
  info->set_family("WINDOWS");
  info->set_name(os.name);
  info->set_version(os.version);
  info->set_build(os.build);
  info->set_arch("amd64");
  for (const char* name : kCapabilities) h.add_capabilities(name);
  if (deps_.registry) {
    *h.mutable_local_floor() = policy::LocalFloor(*deps_.registry);
  } else {
    // Touching the field marks it present, so the hello carries a floor with default switches
    // instead of none.
    h.mutable_local_floor();
  }
  // Held by the Agent, not by the connection, so a reconnect announces the inventory an earlier
  // connection sent.
  h.set_inventory_sha256(a_.inventoryHash());
  // Any provider name but the platform one counts as software, an empty name included.
  h.set_key_storage(state().key_provider == platform::kPlatformCryptoProvider
                        ? agentv1::KEY_STORAGE_TPM
                        : agentv1::KEY_STORAGE_SOFTWARE_KSP);
  return h;
}

// The envelope is a copy whose id and time are overwritten, so a caller may send the same object
// twice and get two distinct messages. Other fields, such as the correlation id, go out as given.
base::Error conn::send(const base::Context& ctx, agentv1::Envelope envelope) {
  // finish sets ended_ once the tasks are joined; a neighbour that still holds the link then gets
  // this error.
  if (ended_) return base::New("connexion au serveur terminée");
  envelope.set_message_id(base::NewUUID());
  SetTimestamp(envelope.mutable_sent_at(), clock().Now());
  base::Result<std::string> bytes = agentv1::Encode(envelope);
  if (!bytes) return bytes.error();
  // The write ends at the caller's deadline or after kSendTimeout, whichever comes first.
  auto [bounded, cancel] = base::WithTimeout(ctx, kSendTimeout, clock());
  base::Error err = ws_->writeBinary(bounded, *bytes);
  cancel();
  return err;
}

// Sets no deadline itself: run passes a 15 s context for the HelloAck, and the read task waits as
// long as the connection lives.
base::Result<agentv1::Envelope> conn::read(const base::Context& ctx) {
  base::Result<GatewaySocket::Message> message = ws_->read(ctx);
  if (!message) return base::Fail(message.error());
  if (!message->binary) return base::Fail(base::New("trame texte inattendue"));
  return agentv1::Decode<agentv1::Envelope>(message->data);
}

void conn::onHelloAck(const agentv1::HelloAck& ack) {
  if (ack.has_server_time()) {
    // Local minus server: a gateway 6 minutes ahead gives -6m0s. Exactly 5 minutes either way is
    // not logged. An absent server time would read as 1970, hence the presence check above.
    base::Duration skew = clock().Now().Sub(FromTimestamp(ack.server_time()));
    if (skew > kClockSkewLimit || skew < -kClockSkewLimit) {
      log().Warn("horloge locale décalée par rapport au serveur",
                 {logging::Str("skew", base::FormatDurationSeconds(skew))});
    }
  }
  // Every state but pending approval is recorded as ACTIVE, an unset one included.
  std::string status =
      ack.state() == agentv1::AGENT_STATE_PENDING_APPROVAL ? "PENDING_APPROVAL" : "ACTIVE";
  // Without a device in the acknowledgement this is the default message, whose empty names replace
  // the stored ones.
  const agentv1::DeviceLabel& device = ack.device();
  // A failed write keeps the names for this run only; the next hello brings them again.
  (void)a_.updateEnrolledState([&](config::State& st) {
    // Returning false leaves the state file unwritten when nothing changed.
    if (status == st.status && device.display_name() == st.display_name &&
        device.organization_name() == st.organization_name && device.site_name() == st.site_name) {
      return false;
    }
    st.status = status;
    st.display_name = device.display_name();
    st.organization_name = device.organization_name();
    st.site_name = device.site_name();
    return true;
  });
  log().Info("connecté au serveur",
             {logging::Str("display_name", device.display_name()),
              logging::Str("organization", device.organization_name()),
              logging::Str("site", device.site_name()), logging::Str("state", status)});
}

void conn::sendInventory(const base::Context& ctx, bool forced) {
  std::string address = GatewayAddress(state().gateway_url);
  std::optional<agentv1::WindowsUpdates> windows;
  std::optional<agentv1::SoftwareUpdates> software;
  // The optionals own the update data while Collect reads it through pointers; without a command
  // runner both pointers are null.
  if (a_.commands()) {
    windows = a_.commands()->windowsUpdates();
    software = a_.commands()->softwareUpdates();
  }
  agentv1::Inventory inventory = inventory::Collect(
      deps_.sources, true, address, windows ? &*windows : nullptr, software ? &*software : nullptr);
  // Must be taken before the inventory is moved into the report.
  std::string hash = inventory::Hash(inventory);
  if (hash == a_.inventoryHash() && !forced) return;
  agentv1::Envelope envelope;
  agentv1::InventoryReport* report = envelope.mutable_inventory_report();
  report->set_schema_version(1);
  SetTimestamp(report->mutable_collected_at(), clock().Now());
  report->set_sha256(hash);
  *report->mutable_inventory() = std::move(inventory);
  // A failed send does not end the connection here. The stored hash stays as it was, so a changed
  // inventory is tried again at the next hourly tick.
  if (base::Error err = send(ctx, std::move(envelope))) {
    log().Warn("envoi de l'inventaire", {logging::Err(err)});
    return;
  }
  a_.setInventoryHash(hash);
  log().Info("inventaire envoyé");
}

base::Error conn::readLoop(const base::Context& ctx) {
  for (;;) {
    base::Result<agentv1::Envelope> envelope = read(ctx);
    if (!envelope) {
      // This loop alone maps 4403 to errRevoked. A 4403 in place of the HelloAck is read by run
      // directly and stays a CloseError.
      if (isClose(envelope.error(), kCloseRevoked)) return errRevoked;
      return envelope.error();
    }
    base::Error end;
    dispatch(ctx, *envelope, &end);
    if (end) return end;
  }
}

// Runs on the read task, so a handler called directly delays the next read, heartbeat
// acknowledgements included. Messages for an absent neighbour are dropped.
void conn::dispatch(const base::Context& ctx, const agentv1::Envelope& envelope, base::Error* end) {
  using E = agentv1::Envelope;
  switch (envelope.body_case()) {
    case E::kHeartbeatAck:
      setLastAck();
      a_.heartbeatHealth();
      if (envelope.heartbeat_ack().update_available()) updateHint_.Raise();
      break;
    case E::kAgentCommand:
      if (a_.commands()) a_.commands()->onCommand(envelope.agent_command());
      break;
    case E::kHelpUpdate:
      if (a_.helpDesk()) a_.helpDesk()->onUpdate(ctx, *this, envelope.help_update());
      break;
    case E::kErrorNotice:
      log().Warn("erreur signalée par le serveur",
                 {logging::Str("code", agentv1::String(envelope.error_notice().code())),
                  logging::Str("message", envelope.error_notice().message())});
      break;
    case E::kHelpRequestAck:
      if (a_.helpDesk()) a_.helpDesk()->onAck(envelope.help_request_ack());
      break;
    case E::kInventoryRequest:
      if (tasks_)
        tasks_->Go("inventaire", [this](const base::Context& c) { sendInventory(c, true); });
      break;
    case E::kSessionOffer:
      if (tasks_ && a_.sessionOffers()) {
        // The offer is copied because the envelope belongs to one turn of readLoop, while the
        // handler may last as long as the session.
        tasks_->Go("offre de session",
                   [this, offer = envelope.session_offer()](const base::Context& c) {
                     a_.sessionOffers()->onSessionOffer(c, *this, offer);
                   });
      }
      break;
    case E::kHelpReplyAck:
      if (a_.helpDesk()) a_.helpDesk()->onReplyAck(envelope.help_reply_ack());
      break;
    case E::kSessionClose:
      // An unknown session id yields no cancel function and is ignored.
      if (std::optional<base::CancelFunc> stop =
              a_.sessionCancel(envelope.session_close().session_id())) {
        (*stop)();
      }
      break;
    // The delay the message carries is not read here.
    case E::kGoingAway:
      *end = base::New("le serveur demande une reconnexion");
      break;
    default:
      break;  // no body, or a message only the agent sends
  }
}

base::Error conn::run(const base::Context& parent) {
  // Named variables rather than a structured binding: clang 14 (the fuzz build's) lets no
  // lambda capture a binding.
  std::pair<base::Context, base::CancelFunc> cancellable = base::WithCancel(parent);
  base::Context& ctx = cancellable.first;
  base::CancelFunc& cancel = cancellable.second;
  const base::Clock& clock = *a_.basics().clock;
  bool busyTaken = false;
  bool helpAttached = false;
  bool runnerAttached = false;
  base::TaskGroup tasks(ctx);
  tasks_ = &tasks;

  // The order matters. The tasks hold references to run's locals, so they are cancelled and joined
  // before run returns. The runner is detached only after its attach task has ended, and tasks_ is
  // cleared after the join because the read task uses it.
  auto finish = [&](base::Error err) {
    if (busyTaken) a_.releaseBusy();
    cancel();
    tasks.Cancel();
    tasks.Wait();
    ended_ = true;
    if (runnerAttached) a_.commands()->detach(*this);
    if (helpAttached) a_.helpDesk()->detach(*this);
    tasks_ = nullptr;
    return err;
  };
  // A close sent by the agent, with a bound of its own: it must go out even when the
  // connection context is already cancelled.
  auto closeWith = [&](const char* reason) {
    auto [bounded, stop] = base::WithTimeout(base::Background(), kCloseWait, clock);
    (void)ws_->close(bounded, 1000, reason);
    stop();
  };

  agentv1::Envelope hello;
  *hello.mutable_hello() = this->hello();
  if (base::Error err = send(ctx, std::move(hello))) return finish(err);

  agentv1::HelloAck ack;
  {
    // Bounds this one read; the read task starts later, so the two never read at once.
    auto [first, stop] = base::WithTimeout(ctx, kHelloAckWait, clock);
    base::Result<agentv1::Envelope> got = read(first);
    stop();
    if (!got) return finish(got.error());
    if (got->body_case() != agentv1::Envelope::kHelloAck) {
      return finish(base::New("HelloAck attendu"));
    }
    ack = got->hello_ack();
  }
  onHelloAck(ack);
  setLastAck();
  {
    config::State st = state();
    a_.setHealth("connected", "Connexion au serveur confirmée", &st, cert_.leaf());
  }
  if (a_.helpDesk()) {
    a_.helpDesk()->attach(ctx, *this);
    helpAttached = true;
  }
  if (a_.commands()) {
    // Set before the task starts, so that finish detaches the runner even when the connection ends
    // before attach has run.
    runnerAttached = true;
    tasks.Go("attache des commandes",
             [this](const base::Context& c) { a_.commands()->attach(c, *this); });
  }
  if (a_.updatePoller()) {
    tasks.Go("mises à jour",
             [this](const base::Context& c) { a_.updatePoller()->pollUpdates(c, *this); });
  }
  // On this thread, before the timers exist, so the report precedes the first heartbeat.
  if (ack.inventory_requested()) sendInventory(ctx, true);

  base::Queue<base::Error> readDone(1);
  tasks.Go("lecture", [this, &readDone](const base::Context& c) { readDone.TrySend(readLoop(c)); });

  // Armed only once a renewed certificate waits for the busy flag: an idle connection has
  // nothing to try every 5 s. Made and stopped before the others, so that the armed timers only
  // ever grow to the connection's steady set (its tests wait for that count).
  base::Timer activation = clock.NewTimer(kActivationInterval);
  activation.Stop();
  const base::Duration interval = heartbeatInterval(ack.heartbeat_interval_seconds());
  base::Timer heartbeat = clock.NewTimer(jitter(interval, *a_.basics().random));
  base::Timer ping = clock.NewTimer(kPingInterval);
  base::Timer inventoryTick = clock.NewTimer(kInventoryInterval);
  // A zero delay makes the first certificate check come at once.
  base::Timer certTimer = clock.NewTimer(base::Duration(0));
  // One slot is enough: certTimer stays stopped during a renewal, so a second cannot start before
  // this result is taken.
  base::Queue<base::Error> renewals(1);
  bool pendingActivation = false;

  enum class Ready { kReadEnded, kRenewal, kHeartbeat, kPing, kInventory, kCertCheck, kActivation };
  for (;;) {
    base::Result<Ready> ready = base::Select<Ready>(ctx, {{Ready::kReadEnded, &readDone},
                                                          {Ready::kRenewal, &renewals},
                                                          {Ready::kHeartbeat, &heartbeat},
                                                          {Ready::kPing, &ping},
                                                          {Ready::kInventory, &inventoryTick},
                                                          {Ready::kCertCheck, &certTimer},
                                                          {Ready::kActivation, &activation}});
    // Select fails when the context ends. This and the activation below are the two ends that send
    // a close.
    if (!ready) {
      closeWith("arrêt de l'agent");
      return finish(ready.error());
    }
    switch (*ready) {
      case Ready::kReadEnded: {
        std::optional<base::Error> err = readDone.TryReceive();
        if (err) return finish(*err);
        break;
      }
      case Ready::kRenewal: {
        std::optional<base::Error> err = renewals.TryReceive();
        if (!err) break;
        if (*err) {
          log().Warn("renouvellement différé", {logging::Err(*err)});
          certTimer.Reset(kRenewalRetry);
        } else {
          // certTimer is not re-armed: this connection has no further check to make, only the
          // activation to wait for.
          log().Info("certificat renouvelé, activation dès que le poste est libre");
          pendingActivation = true;
          activation.Reset(kActivationInterval);
        }
        break;
      }
      case Ready::kHeartbeat: {
        // Checked before sending, so a dead connection gets no further heartbeat.
        if (connectionDead(sinceLastAck(), interval)) {
          return finish(base::New("aucun HeartbeatAck reçu"));
        }
        agentv1::Envelope beat;
        beat.mutable_heartbeat()->set_seq(++seq_);
        uint64_t ticks = deps_.sources.system_info ? deps_.sources.system_info->TickCount64() : 0;
        beat.mutable_heartbeat()->set_uptime_seconds(ticks / 1000);
        if (base::Error err = send(ctx, std::move(beat))) return finish(err);
        heartbeat.Reset(jitter(interval, *a_.basics().random));
        break;
      }
      case Ready::kPing: {
        // A ticker: the next ping is due 30 s after this tick, however long the pong takes.
        ping.Reset(kPingInterval);
        // The loop waits here for the pong; timers due meanwhile are handled afterwards.
        auto [bounded, stop] = base::WithTimeout(ctx, kPongWait, clock);
        base::Error err = ws_->ping(bounded);
        stop();
        if (err) return finish(base::Errorf("ping: {}", err));
        break;
      }
      case Ready::kInventory:
        // A ticker too: the hourly schedule does not drift by the time the collection takes.
        inventoryTick.Reset(kInventoryInterval);
        sendInventory(ctx, false);
        break;
      case Ready::kCertCheck: {
        certTimer.Stop();
        std::optional<base::Time> expiry = identity::certificateExpiry(cert_.leaf());
        // Exactly 30 days left renews. A certificate without a readable expiry is looked at again
        // in six hours.
        if (expiry && expiry->Sub(clock.Now()) <= kRenewBefore) {
          tasks.Go("renouvellement", [this, &renewals](const base::Context& c) {
            renewals.TrySend(renewCertificate(c));
          });
        } else {
          certTimer.Reset(kCertCheckInterval);
        }
        break;
      }
      case Ready::kActivation: {
        // The flag is taken before the close goes out, so that a holder of it is not cut off;
        // finish gives it back.
        if (pendingActivation && a_.tryTakeBusy()) {
          busyTaken = true;
          closeWith("activation du certificat renouvelé");
          return finish(errCertActivate);
        }
        activation.Reset(kActivationInterval);
        break;
      }
    }
  }
}

}  // namespace vls::core
