// The broker's subscriptions, information and help requests; the conversations are in
// help_chats.cpp.
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"

#include "agent/internal/config/files.hpp"
#include "agent/internal/core/helpdesk_broker/help_sends.hpp"
#include "agent/internal/core/helpdesk_broker/help_texts.hpp"
#include "base/uuid.hpp"
#include "shared/protocol/help_text.hpp"

namespace vls::core {

helpDesk::helpDesk(AgentBasics basics, std::string version, std::string phone)
    : a_(std::move(basics)) {
  info_.Version = std::move(version);
  info_.Phone = std::move(phone);
}

helpDesk::~helpDesk() {
  std::vector<queuedTimer> timers;
  // Moved out under mu_ but ended outside it: the tasks take mu_ themselves, in markQueued and
  // armQueuedTimer, so joining them under the lock would deadlock.
  std::unique_ptr<base::TaskGroup> tasks;
  {
    locked lock(mu_);
    stopping_ = true;
    tasks = std::move(connTasks_);
    conn_ = nullptr;
  }
  // The tasks first: a send that ends now arms no timer any more.
  tasks.reset();
  {
    locked lock(mu_);
    timers.swap(timers_);
  }
  // Without mu_, because a timer that is firing runs markQueued, which needs it, and StopAndWait
  // waits for that run.
  for (queuedTimer& t : timers) t.stop.StopAndWait();
}

// --- Frames to trays ---------------------------------------------------------------------------

void helpDesk::handOver(locked& lock, const std::vector<delivery>& out) {
  // Taking deliver_ before mu_ is released keeps the order: if one thread read Connected = true
  // and the next reads false, the second cannot reach the sinks first and leave a tray on the
  // older value. The lock order is mu_, then deliver_; a sink calling back would reverse it.
  std::lock_guard order(deliver_);
  lock.unlock();
  for (const delivery& d : out) d.sink(*d.frame);
}

std::shared_ptr<const helpdesk::Frame> helpDesk::infoFrameLocked() const {
  auto frame = std::make_shared<helpdesk::Frame>();
  frame->Type = std::string(helpdesk::kFrameInfo);
  frame->Info = info_;
  return frame;
}

std::vector<helpDesk::delivery> helpDesk::toAllLocked(
    const std::shared_ptr<const helpdesk::Frame>& frame) const {
  std::vector<delivery> out;
  out.reserve(clients_.size());
  for (const auto& [id, sink] : clients_) out.push_back({sink, frame});
  return out;
}

std::vector<helpDesk::frameSink> helpDesk::sendersForLocked(const std::string& user) const {
  std::vector<frameSink> out;
  for (const auto& [id, u] : users_) {
    if (!sameUser(u, user)) continue;
    if (auto it = clients_.find(id); it != clients_.end()) out.push_back(it->second);
  }
  return out;
}

helpDesk::subscription helpDesk::subscribe(frameSink sink, const std::string& user) {
  const std::string cleaned = cleanTrayUser(user);
  int id = 0;
  {
    locked lock(mu_);
    // Ids start at 1 and are not reused, so 0, the client of a request read back from the queue
    // file, matches no tray.
    id = ++nextID_;
    clients_[id] = sink;
    users_[id] = cleaned;
    // Registered and informed under one hold of mu_, so "info" is the tray's first frame: a
    // broadcast that sees the new sink must then wait for deliver_.
    handOver(lock, {{sink, infoFrameLocked()}});
  }
  pushChats(cleaned);
  notifyPending(cleaned);
  if (rebootFrame) {
    if (std::optional<helpdesk::Frame> reboot = rebootFrame()) sendTo(id, *reboot);
  }
  // The function holds a plain pointer to the broker, so it must not be called once the broker is
  // destroyed.
  return {id, [this, id] {
            std::lock_guard lock(mu_);
            clients_.erase(id);
            users_.erase(id);
          }};
}

void helpDesk::sendTo(int id, const helpdesk::Frame& frame) {
  locked lock(mu_);
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  handOver(lock, {{it->second, std::make_shared<const helpdesk::Frame>(frame)}});
}

int helpDesk::broadcast(const helpdesk::Frame& frame) {
  locked lock(mu_);
  std::vector<delivery> out = toAllLocked(std::make_shared<const helpdesk::Frame>(frame));
  handOver(lock, out);
  return static_cast<int>(out.size());
}

void helpDesk::broadcastInfo() {
  locked lock(mu_);
  handOver(lock, toAllLocked(infoFrameLocked()));
}

// Call it without mu_: sendTo locks it, and the mutex is not recursive.
void helpDesk::refuse(int id, const std::string& itemID, std::string_view message) {
  helpdesk::Frame frame;
  frame.Type = std::string(helpdesk::kFrameResult);
  frame.Result =
      helpdesk::Result{itemID, std::string(helpdesk::kResultRefused), "", std::string(message)};
  sendTo(id, frame);
}

// --- Device information ------------------------------------------------------------------------

void helpDesk::setState(const config::State& state, bool connected) {
  locked lock(mu_);
  info_.Device = state.display_name;
  info_.Organization = state.organization_name;
  info_.Connected = connected;
  handOver(lock, toAllLocked(infoFrameLocked()));
}

void helpDesk::markRevoked() {
  std::lock_guard lock(mu_);
  revoked_ = true;
}

std::function<void()> helpDesk::startTrays(const base::Context& ctx) {
  if (trays) return trays(ctx);
  return [] {};
}

// --- The connection ----------------------------------------------------------------------------

bool helpDesk::goLocked(std::string name,
                        std::function<void(const base::Context&, GatewayLink&)> task) {
  if (!conn_ || !connTasks_) return false;
  // The task keeps a plain pointer to the link; it stays usable because detach joins the group
  // before it returns.
  GatewayLink* link = conn_;
  connTasks_->Go(std::move(name),
                 [link, task = std::move(task)](const base::Context& ctx) { task(ctx, *link); });
  return true;
}

void helpDesk::attach(const base::Context& ctx, GatewayLink& link) {
  const config::State state = link.state();
  std::unique_ptr<base::TaskGroup> previous;
  {
    locked lock(mu_);
    // The file's requests must be in queue_ before the copy below, or those left from an earlier
    // run would not be resent.
    loadLocked();
    previous = std::move(connTasks_);
    conn_ = &link;
    connTasks_ = std::make_unique<base::TaskGroup>(ctx);
    info_.Device = state.display_name;
    info_.Organization = state.organization_name;
    info_.Connected = true;
    // The task works on a copy of the list: onAck may erase from queue_ while it sends, and the
    // shared pointers keep the items alive.
    std::vector<std::shared_ptr<helpItem>> queue = queue_;
    (void)goLocked("aide : réponses en attente",
                   [this](const base::Context& c, GatewayLink& l) { resendReplies(c, l); });
    if (!queue.empty()) {
      (void)goLocked(
          "aide : demandes en attente",
          [this, queue](const base::Context& c, GatewayLink& l) { resendQueue(c, l, queue); });
    }
    handOver(lock, toAllLocked(infoFrameLocked()));
  }
  previous.reset();  // a connection never detached: its tasks end here
}

void helpDesk::detach(GatewayLink& link) {
  std::unique_ptr<base::TaskGroup> tasks;
  {
    locked lock(mu_);
    // A late detach of a connection that has already been replaced must leave the new one alone.
    if (conn_ != &link) return;
    conn_ = nullptr;
    tasks = std::move(connTasks_);
    info_.Connected = false;
    handOver(lock, toAllLocked(infoFrameLocked()));
  }
  tasks.reset();  // cancels and joins every task that uses `link`
}

void helpDesk::resendQueue(const base::Context& ctx, GatewayLink& link,
                           std::vector<std::shared_ptr<helpItem>> queue) {
  for (const auto& item : queue) {
    // An error ends the pass; the remaining requests stay in queue_ and the next attach tries them
    // again.
    if (sendHelp(ctx, link, *item)) return;
  }
}

// --- Help requests -----------------------------------------------------------------------------

void helpDesk::submit(int id, const std::string& user, const helpdesk::Submission& submission) {
  if (!base::ParseUUID(submission.ID)) return refuse(id, submission.ID, kHelpInvalid);
  base::Result<protocol::HelpRequestText> cleaned =
      protocol::CleanHelp(submission.FirstName, submission.LastName, submission.Phone,
                          submission.Email, submission.Description, user);
  if (!cleaned) return refuse(id, submission.ID, userFacing(cleaned.error(), kHelpInvalid));
  if (!helpUrgency(submission.Urgency)) return refuse(id, submission.ID, kHelpUrgency);

  auto item = std::make_shared<helpItem>();
  item->Sub = submission;
  item->Sub.FirstName = cleaned->first_name;
  item->Sub.LastName = cleaned->last_name;
  item->Sub.Phone = cleaned->phone;
  item->Sub.Email = cleaned->email;
  item->Sub.Description = cleaned->description;
  item->WindowsUser = cleaned->windows_user;
  item->client = id;

  bool sending = false;
  {
    locked lock(mu_);
    loadLocked();
    if (revoked_) {
      // refuse locks mu_ through sendTo, so the lock is released first, here and for a full queue
      // below.
      lock.unlock();
      return refuse(id, submission.ID, kHelpRevoked);
    }
    for (const auto& queued : queue_) {
      // A repeated submission gets no answer of its own, as the result of the queued one carries
      // the same id. Checked before the limit, it is not refused when the queue is full.
      if (queued->Sub.ID == submission.ID) return;
    }
    if (queue_.size() >= kHelpQueueLimit) {
      lock.unlock();
      return refuse(id, submission.ID, kHelpQueueFull);
    }
    item->CreatedAt = a_.clock->Now().UTC();
    queue_.push_back(item);
    // Saved before the send starts, so once the write has succeeded the request survives a stop of
    // the agent during the send.
    saveLocked();
    sending = goLocked("aide : envoi d'une demande",
                       [this, item](const base::Context& ctx, GatewayLink& link) {
                         // A failed send is reported as queued at once. After a successful one the
                         // acknowledgement is still awaited, so the tray hears "queued" only if
                         // onAck has not removed the item within 20 s.
                         if (base::Error err = sendHelp(ctx, link, *item)) {
                           markQueued(item);
                         } else {
                           armQueuedTimer(item);
                         }
                       });
  }
  a_.log.Info("demande d'aide saisie sur le poste", {logging::Str("request_id", submission.ID),
                                                     logging::Str("urgence", submission.Urgency)});
  if (!sending) markQueued(item);
}

void helpDesk::armQueuedTimer(const std::shared_ptr<helpItem>& item) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  // Drops finished timers so the list does not grow with each request. fired is set after
  // markQueued returns, so a dropped timer no longer touches the broker and needs no waiting.
  std::erase_if(timers_, [](const queuedTimer& t) { return t.fired->load(); });
  auto fired = std::make_shared<std::atomic<bool>>(false);
  base::StopFunc stop = a_.clock->AfterFunc(kHelpQueuedAfter, [this, item, fired] {
    markQueued(item);
    fired->store(true);
  });
  timers_.push_back({std::move(fired), std::move(stop)});
}

// Reached when submit finds no connection, after a failed send and from the timer. notified limits
// the answer to one per item, and an item already acknowledged is no longer in queue_.
void helpDesk::markQueued(const std::shared_ptr<helpItem>& item) {
  locked lock(mu_);
  bool queued = false;
  for (const auto& q : queue_) queued = queued || q == item;
  if (!queued || item->notified) return;
  item->notified = true;
  auto it = clients_.find(item->client);
  if (it == clients_.end()) return;
  auto frame = std::make_shared<helpdesk::Frame>();
  frame->Type = std::string(helpdesk::kFrameResult);
  frame->Result = helpdesk::Result{item->Sub.ID, std::string(helpdesk::kResultQueued), "", ""};
  handOver(lock, {{it->second, frame}});
}

void helpDesk::onAck(const agentv1::HelpRequestAck& ack) {
  std::shared_ptr<helpItem> item;
  {
    locked lock(mu_);
    loadLocked();
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const auto& q) { return q->Sub.ID == ack.request_id(); });
    // An unknown id, or a second acknowledgement of the same request, ends here.
    if (it == queue_.end()) return;
    item = *it;
    queue_.erase(it);
    // A refused request leaves the queue too. The file is rewritten before the tray is answered,
    // so a restart does not send the request again.
    saveLocked();
    std::vector<delivery> out;
    if (auto sink = clients_.find(item->client); sink != clients_.end()) {
      auto frame = std::make_shared<helpdesk::Frame>();
      frame->Type = std::string(helpdesk::kFrameResult);
      frame->Result = ack.accepted()
                          ? helpdesk::Result{item->Sub.ID, std::string(helpdesk::kResultSent),
                                             ack.reference(), ""}
                          : helpdesk::Result{item->Sub.ID, std::string(helpdesk::kResultRefused),
                                             "", ack.message()};
      out.push_back({sink->second, frame});
    }
    // The list is empty when the tray has left or the item came from the file; the call then only
    // releases mu_.
    handOver(lock, out);
  }
  if (!ack.accepted()) {
    a_.log.Warn("demande d'aide refusée par le serveur",
                {logging::Str("request_id", item->Sub.ID), logging::Str("motif", ack.message())});
    return;
  }
  a_.log.Info("demande d'aide transmise", {logging::Str("request_id", item->Sub.ID),
                                           logging::Str("reference", ack.reference())});
  startChat(*item, ack.reference());
}

// --- The queue file ----------------------------------------------------------------------------

std::filesystem::path helpDesk::path() const { return a_.paths.StateDir / kHelpQueueFile; }

void helpDesk::loadLocked() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is tried once and the queue starts empty.
  // Load before touching queue_: saving an unloaded queue would overwrite the requests in the
  // file.
  loaded_ = true;
  base::Result<std::string> text = config::ReadFile(path());
  if (!text) return;
  auto queue = decodeHelpQueue(*text, a_.clock->Now());
  if (!queue) {
    a_.log.Warn("file des demandes d'aide illisible : ignorée", {logging::Err(queue.error())});
    return;
  }
  queue_ = std::move(*queue);
}

// A failure is only logged: queue_ in memory stays in force, and the next save writes it whole
// again.
void helpDesk::saveLocked() {
  base::Result<std::string> text = encodeHelpQueue(queue_);
  base::Error err = text ? config::WriteFileAtomic(path(), *text) : text.error();
  if (err) a_.log.Warn("enregistrement de la file des demandes d'aide", {logging::Err(err)});
}

}  // namespace vls::core
