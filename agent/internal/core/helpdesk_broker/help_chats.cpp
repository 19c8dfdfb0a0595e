// The broker's conversations: updates from the gateway, the user's replies, ratings and
// validations, read marks, the "chats" frames and the balloons.
#include <algorithm>

#include "agent/internal/config/files.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/core/helpdesk_broker/help_sends.hpp"
#include "agent/internal/core/helpdesk_broker/help_texts.hpp"
#include "base/uuid.hpp"
#include "shared/protocol/help_text.hpp"

namespace vls::core {

namespace {

// Limits of the texts of an update, in characters.
constexpr size_t kReferenceLimit = 20;
constexpr size_t kTicketLimit = 40;
constexpr size_t kTitleLimit = 200;
constexpr size_t kStatusLimit = 40;
constexpr size_t kAuthorLimit = 120;
constexpr size_t kTextLimit = 4000;
constexpr size_t kSheetNumberLimit = 40;
// Minutes above this are lowered to it, not rejected: a sheet of 5000 minutes is kept as 1440.
constexpr uint32_t kSheetMinutesLimit = 1440;

// Protocol timestamps that name a time of the years 1 to 9999.
constexpr int64_t kFirstSecond = -62135596800;  // 0001-01-01T00:00:00Z
// Exclusive bound: 253402300799 is still accepted, 253402300800 is not.
constexpr int64_t kEndSecond = 253402300800;    // 10000-01-01T00:00:00Z

// Passes true as the last argument, for the short fields: reference, ticket, title, status,
// author, sheet number and technician. The long texts go through block, which passes false.
std::string line(std::string_view text, size_t limit) {
  return protocol::CleanHelpUpdateText(text, limit, true);
}
std::string block(std::string_view text, size_t limit) {
  return protocol::CleanHelpUpdateText(text, limit, false);
}

// Falls back to the arrival time when the update has no timestamp or one outside the accepted
// range, so a bad date never costs the message itself.
base::Time updateTime(const agentv1::HelpUpdate& update, base::Time now) {
  if (!update.has_created_at()) return now;
  const auto& ts = update.created_at();
  if (ts.seconds() < kFirstSecond || ts.seconds() >= kEndSecond || ts.nanos() < 0 ||
      ts.nanos() > 999'999'999) {
    return now;
  }
  return base::Time::Unix(ts.seconds(), ts.nanos());
}

// The "validate" messages of `chat` carrying the job sheet `id`, oldest first.
std::vector<helpdesk::ChatMessage*> sheetsOf(chatRecord& chat, const std::string& id) {
  // The pointers lead into chat.Messages. Use them before a message is added to or removed from
  // the conversation, as validate does.
  std::vector<helpdesk::ChatMessage*> out;
  for (helpdesk::ChatMessage& m : chat.Messages) {
    // The user's own "validated" entry carries a copy of the sheet with the same id; the test on
    // the kind keeps it out of the result.
    if (m.Kind == "validate" && m.Validation && m.Validation->ID == id) out.push_back(&m);
  }
  return out;
}

}  // namespace

std::filesystem::path helpDesk::chatPath() const { return a_.paths.StateDir / kHelpChatsFile; }

// Reads the file once, at first use; from then on chats_ in memory is the reference and the file
// only follows it. The caller holds mu_.
void helpDesk::loadChatsLocked() {
  if (chatLoaded_) return;
  // Set before the read, so a missing or unreadable file is not tried again at the next call.
  chatLoaded_ = true;
  base::Result<std::string> text = config::ReadFile(chatPath());
  if (!text) return;
  chatState state;
  if (base::Error err = base::json::Unmarshal(*text, state)) {
    a_.log.Warn("conversations d'aide illisibles : ignorées", {logging::Err(err)});
    // Starts from nothing, dropping whatever a failed decode left; the next save then replaces the
    // unreadable file.
    chats_ = {};
    return;
  }
  chats_ = std::move(state);
}

// Pruning comes first and can drop or move records, so a chatRecord pointer or reference obtained
// earlier must not be used after this call. A failed write is only logged: the state in memory
// stays as it is.
void helpDesk::saveChatsLocked() {
  pruneChats(chats_.Chats, a_.clock->Now());
  base::Result<std::string> text = base::json::Marshal(chats_);
  base::Error err = text ? config::WriteFileAtomic(chatPath(), *text) : text.error();
  if (err) a_.log.Warn("enregistrement des conversations d'aide", {logging::Err(err)});
}

// Returns a pointer into chats_.Chats, or null for an unknown request. Adding a conversation or
// saving can invalidate it, and mu_ must stay held while it is used.
chatRecord* helpDesk::chatLocked(const std::string& requestID) {
  for (chatRecord& c : chats_.Chats) {
    if (c.RequestID == requestID) return &c;
  }
  return nullptr;
}

// --- Opening and updates -----------------------------------------------------------------------

void helpDesk::startChat(const helpItem& item, const std::string& reference) {
  {
    // The inner block ends the lock before pushChats, which takes mu_ itself.
    std::lock_guard lock(mu_);
    loadChatsLocked();
    if (chatRecord* chat = chatLocked(item.Sub.ID)) {
      // Opened by an update that came before the acknowledgement: it lacks what only the
      // request knows.
      bool changed = false;
      // Fills empty fields only: a title that an update already brought stays, and an empty value
      // changes nothing and causes no save.
      auto fill = [&changed](std::string& field, const std::string& value) {
        if (!field.empty() || value.empty()) return;
        field = value;
        changed = true;
      };
      fill(chat->Reference, reference);
      fill(chat->Title, helpTitle(item.Sub.Description));
      fill(chat->WindowsUser, item.WindowsUser);
      if (changed) saveChatsLocked();
    } else {
      chatRecord fresh;
      fresh.RequestID = item.Sub.ID;
      fresh.Reference = reference;
      fresh.Title = helpTitle(item.Sub.Description);
      fresh.WindowsUser = item.WindowsUser;
      helpdesk::ChatMessage request;
      // The request's id also serves as the id of the first message.
      request.ID = item.Sub.ID;
      request.Kind = "request";
      request.Text = item.Sub.Description;
      request.At = item.CreatedAt;
      request.Mine = true;
      fresh.add(std::move(request), a_.clock->Now());
      // The user wrote this first message, so it counts as read and needs no balloon.
      fresh.Read = fresh.Notified = 1;
      chats_.Chats.push_back(std::move(fresh));
      saveChatsLocked();
    }
  }
  pushChats(item.WindowsUser);
}

// Returns the conversation's user and whether a message was added. The user can be empty while
// nobody is known for the request; false means there is nothing to push or announce.
std::pair<std::string, bool> helpDesk::applyUpdate(const agentv1::HelpUpdate& update) {
  std::optional<std::string> kind = helpUpdateKind(update.kind());
  if (!kind || update.message_id().empty() || update.request_id().empty()) return {"", false};
  const base::Time now = a_.clock->Now().UTC();
  const base::Time at = updateTime(update, now);

  std::lock_guard lock(mu_);
  loadChatsLocked();
  chatRecord* chat = chatLocked(update.request_id());
  // An update may come before the acknowledgement of the request. The conversation is then opened
  // without the request's own text, and startChat completes it later.
  if (!chat) {
    chatRecord fresh;
    fresh.RequestID = update.request_id();
    fresh.WindowsUser = update.windows_user();
    chats_.Chats.push_back(std::move(fresh));
    // Taken after push_back, which may move the records.
    chat = &chats_.Chats.back();
  }
  // Set only while empty: a later update naming someone else does not move the conversation to
  // that user.
  if (chat->WindowsUser.empty()) chat->WindowsUser = update.windows_user();
  for (const helpdesk::ChatMessage& m : chat->Messages) {
    // A message id already present ends the call before the reference, ticket, title or status is
    // touched, so an old update sent again cannot bring back an old status.
    if (m.ID == update.message_id()) return {chat->WindowsUser, false};
  }

  // Reference and ticket follow the latest non-empty value, whereas the title keeps the first one
  // it received.
  if (std::string v = line(update.reference(), kReferenceLimit); !v.empty()) chat->Reference = v;
  if (std::string v = line(update.ticket(), kTicketLimit); !v.empty()) chat->Ticket = v;
  if (std::string v = line(update.title(), kTitleLimit); !v.empty() && chat->Title.empty()) {
    chat->Title = v;
  }
  const std::string status = line(update.status(), kStatusLimit);
  // A non-empty status decides Resolved in both directions: "Résolu" then "En cours" reopens the
  // request. An empty status leaves both fields alone.
  if (!status.empty()) {
    chat->Status = status;
    chat->Resolved = status == "Résolu" || status == "Fermé";
  }
  // Comes after the status so that the kind wins: "resolved" with the status "Clôturé" keeps that
  // wording, yet Resolved ends up true.
  if (*kind == "resolved") {
    chat->Resolved = true;
    if (chat->Status.empty()) chat->Status = "Résolu";
  }

  helpdesk::ChatMessage message;
  message.ID = update.message_id();
  message.Kind = *kind;
  message.Author = line(update.author(), kAuthorLimit);
  message.Text = block(update.text(), kTextLimit);
  message.Status = status;
  message.At = at;
  if (*kind == "validate") {
    const agentv1::HelpValidation& v = update.validation();
    if (update.has_validation() && protocol::ValidHelpValidationID(v.id())) {
      // Minutes are capped before the cast, so a large unsigned value cannot turn negative. The
      // final false leaves the sheet open for validation.
      message.Validation =
          helpdesk::Validation{v.id(),
                               line(v.number(), kSheetNumberLimit),
                               block(v.work_done(), kTextLimit),
                               static_cast<int>(std::min(v.minutes(), kSheetMinutesLimit)),
                               line(v.technician(), kAuthorLimit),
                               false};
    } else {
      // Without a usable sheet there is nothing to validate, but the text is still worth showing,
      // so it becomes an ordinary message.
      message.Kind = "message";
    }
  }
  // The message keeps its own date in At, while the conversation is given the arrival time.
  chat->add(std::move(message), now);
  // Copied before the save, because pruning may invalidate chat.
  std::string user = chat->WindowsUser;
  saveChatsLocked();
  return {user, true};
}

void helpDesk::onUpdate(const base::Context& ctx, GatewayLink& link,
                        const agentv1::HelpUpdate& update) {
  // The update is stored before it is acknowledged. One that comes again after an interruption
  // between the two is recognised by its message id, and it is acknowledged even when nothing
  // changed.
  auto [user, changed] = applyUpdate(update);
  (void)sendHelpUpdateAck(ctx, link, update.message_id());
  if (!changed) return;
  a_.log.Info("suivi de demande reçu",
              {logging::Str("request_id", update.request_id()),
               logging::Str("type", agentv1::HelpUpdateKind_Name(update.kind()))});
  // The list goes out before the balloon, so a tray already has the message when the notice
  // arrives.
  pushChats(user);
  notifyPending(user);
}

// --- The user's entries ------------------------------------------------------------------------

void helpDesk::addPendingLocked(chatRecord& chat, pendingReply pending,
                                helpdesk::ChatMessage message) {
  chat.add(std::move(message), pending.CreatedAt);
  // Writing an entry also marks everything before it as read, and no balloon will announce those
  // messages.
  chat.Read = chat.Notified = chat.count();
  chats_.Replies.push_back(pending);
  // Saved before the sending starts, so a reply that does not get through is still in the queue
  // for resendReplies. chat must not be used after this line.
  saveChatsLocked();
  (void)goLocked("aide : envoi d'une réponse",
                 [pending](const base::Context& ctx, GatewayLink& link) {
                   (void)sendHelpReply(ctx, link, pending);
                 });
}

void helpDesk::reply(int id, const std::string& user, const std::string& replyID,
                     const std::string& requestID, const std::string& text, int rating,
                     const std::string& validateID) {
  if (!base::ParseUUID(replyID)) return refuse(id, replyID, kReplyInvalid);
  // With a sheet id the entry is a validation: text and rating are ignored.
  if (!validateID.empty()) return validate(id, user, replyID, requestID, validateID);
  // A negative rating counts as none: -1 becomes 0, an ordinary reply.
  rating = std::max(0, rating);
  base::Result<std::string> cleaned = protocol::CleanHelpReply(text, static_cast<uint32_t>(rating));
  if (!cleaned) return refuse(id, replyID, userFacing(cleaned.error(), kReplyInvalid));
  const std::string owner = cleanTrayUser(user);
  {
    // This lock can be released by hand, which is done before each refuse call.
    locked lock(mu_);
    loadChatsLocked();
    chatRecord* chat = chatLocked(requestID);
    // An unknown request and one that belongs to another user get the same answer.
    if (!chat || !sameUser(chat->WindowsUser, owner)) {
      lock.unlock();
      return refuse(id, replyID, kReplyNoChat);
    }
    // A repeated entry is dropped before anything else is judged: the first one stands.
    for (const helpdesk::ChatMessage& m : chat->Messages) {
      if (m.ID == replyID) return;
    }
    std::string_view refusal;
    // Tested before the queue size: a rating that cannot be given is refused for that reason even
    // when the queue is full.
    if (rating > 0 && (!chat->Resolved || chat->Rated))
      refusal = kReplyNotRateable;
    else if (chats_.Replies.size() >= kPendingRepliesLimit)
      refusal = kReplyQueueFull;
    if (!refusal.empty()) {
      lock.unlock();
      return refuse(id, replyID, refusal);
    }
    // Set at once, without waiting for the gateway, so a second rating sent meanwhile is refused.
    // onReplyAck clears it if this one is rejected.
    if (rating > 0) chat->Rated = true;
    const base::Time now = a_.clock->Now().UTC();
    // The queued reply and the message share replyID; onReplyAck uses it to find both.
    pendingReply pending{replyID, chat->RequestID, *cleaned, rating, "", owner, now};
    helpdesk::ChatMessage message;
    message.ID = replyID;
    message.Kind = rating > 0 ? "rating" : "reply";
    message.Text = *cleaned;
    message.Rating = rating;
    message.At = now;
    message.Mine = true;
    message.Pending = true;
    addPendingLocked(*chat, std::move(pending), std::move(message));
  }
  pushChats(owner);
}

void helpDesk::validate(int id, const std::string& user, const std::string& replyID,
                        const std::string& requestID, const std::string& validateID) {
  if (!base::ParseUUID(replyID)) return refuse(id, replyID, kReplyInvalid);
  const std::string owner = cleanTrayUser(user);
  std::string number;
  {
    locked lock(mu_);
    loadChatsLocked();
    chatRecord* chat = chatLocked(requestID);
    std::vector<helpdesk::ChatMessage*> sheets;
    // No conversation, another user's conversation and an unknown sheet all leave the list empty
    // and lead to one refusal.
    if (chat && sameUser(chat->WindowsUser, owner)) sheets = sheetsOf(*chat, validateID);
    if (sheets.empty()) {
      lock.unlock();
      return refuse(id, replyID, kReplyNoSheet);
    }
    // A job sheet sent again is open again until every copy is validated.
    auto open = std::find_if(sheets.rbegin(), sheets.rend(),
                             [](const auto* m) { return !m->Validation->Done; });
    // Everything is validated already, so a repeated click ends here without an answer and without
    // a second reply.
    if (open == sheets.rend()) return;
    if (chats_.Replies.size() >= kPendingRepliesLimit) {
      lock.unlock();
      return refuse(id, replyID, kReplyQueueFull);
    }
    // A copy, since the sheet pointers do not survive the message that addPendingLocked adds.
    helpdesk::Validation sheet = *(*open)->Validation;
    sheet.Done = true;
    // All copies are closed together; an older one left open would keep the sheet waiting for
    // validation.
    for (helpdesk::ChatMessage* m : sheets) m->Validation->Done = true;
    number = sheet.Number;
    const base::Time now = a_.clock->Now().UTC();
    pendingReply pending{replyID, chat->RequestID, "", 0, validateID, owner, now};
    helpdesk::ChatMessage message;
    message.ID = replyID;
    message.Kind = "validated";
    message.Text = "Intervention validée (bon " + number + ")";
    message.At = now;
    message.Mine = true;
    message.Pending = true;
    message.Validation = sheet;
    addPendingLocked(*chat, std::move(pending), std::move(message));
  }
  a_.log.Info("bon d'intervention validé sur le poste",
              {logging::Str("request_id", requestID), logging::Str("bon", number)});
  pushChats(owner);
}

void helpDesk::onReplyAck(const agentv1::HelpReplyAck& ack) {
  std::string user;
  {
    std::lock_guard lock(mu_);
    loadChatsLocked();
    auto& replies = chats_.Replies;
    auto it = std::find_if(replies.begin(), replies.end(),
                           [&](const pendingReply& p) { return p.ID == ack.reply_id(); });
    // An acknowledgement for a reply no longer in the queue changes nothing and sends no frame.
    if (it == replies.end()) return;
    // Copied before erase, which invalidates the iterator.
    const pendingReply pending = *it;
    replies.erase(it);
    user = pending.WindowsUser;
    // The conversation may have been pruned in the meantime; the reply leaves the queue all the
    // same.
    if (chatRecord* chat = chatLocked(pending.RequestID)) {
      for (helpdesk::ChatMessage& m : chat->Messages) {
        if (m.ID != pending.ID) continue;
        m.Pending = false;
        // A refusal without its sentence must still show that the message did not go.
        if (!ack.accepted()) m.Failed = ack.message().empty() ? kReplyInvalid : ack.message();
      }
      if (!ack.accepted()) {
        // A refused rating or validation takes back what was set when it was entered, so the user
        // can try again under a new reply id.
        if (pending.Rating > 0) chat->Rated = false;
        if (!pending.Validate.empty()) {
          for (helpdesk::ChatMessage* m : sheetsOf(*chat, pending.Validate)) {
            m->Validation->Done = false;
          }
        }
      }
    }
    saveChatsLocked();
  }
  pushChats(user);
}

void helpDesk::markRead(const std::string& user, const std::string& requestID) {
  const std::string owner = cleanTrayUser(user);
  {
    std::lock_guard lock(mu_);
    loadChatsLocked();
    chatRecord* chat = chatLocked(requestID);
    // With nothing left to read there is no save and no frame.
    if (!chat || !sameUser(chat->WindowsUser, owner) || chat->Read >= chat->count()) return;
    // Notified rises too: a message that was read gets no balloon later.
    chat->Read = chat->Notified = chat->count();
    saveChatsLocked();
  }
  pushChats(owner);
}

void helpDesk::resendReplies(const base::Context& ctx, GatewayLink& link) {
  std::vector<pendingReply> replies;
  {
    std::lock_guard lock(mu_);
    loadChatsLocked();
    // Copied so that the sending runs without mu_.
    replies = chats_.Replies;
  }
  for (const pendingReply& r : replies) {
    // Stops at the first failure. Nothing is lost, as replies leave the queue only in onReplyAck.
    if (sendHelpReply(ctx, link, r)) return;
  }
}

// --- Frames for the user's trays ---------------------------------------------------------------

void helpDesk::pushChats(const std::string& user) {
  locked lock(mu_);
  loadChatsLocked();
  std::vector<frameSink> senders = sendersForLocked(user);
  if (senders.empty()) return;
  auto frame = std::make_shared<helpdesk::Frame>();
  frame->Type = std::string(helpdesk::kFrameChats);
  frame->Chats = chatsFor(chats_.Chats, user);
  // Taken while mu_ is still held, so frames reach the trays in the order the store was read;
  // otherwise a slower thread could deliver an older list last. Code that holds deliver_ must not
  // then wait for mu_.
  std::lock_guard order(deliver_);
  lock.unlock();
  // Measured outside the broker's lock: only this frame's copies are cut.
  fitChatsFrame(frame->Chats);
  for (const frameSink& sink : senders) sink(*frame);
}

void helpDesk::notifyPending(const std::string& user) {
  locked lock(mu_);
  loadChatsLocked();
  std::vector<frameSink> senders = sendersForLocked(user);
  // Returns before the marks move, so with no tray connected the messages stay due for a balloon.
  if (senders.empty()) return;
  std::vector<delivery> out;
  for (chatRecord& chat : chats_.Chats) {
    if (!sameUser(chat.WindowsUser, user) || chat.Notified >= chat.count()) continue;
    std::vector<helpdesk::ChatMessage> fresh;
    // Starts at the first message not yet announced: with Notified 1 and 8 messages, indexes 1 to
    // 7. A negative mark counts as 0, since the cast would make it huge.
    for (size_t i = static_cast<size_t>(std::max(0, chat.Notified)); i < chat.Messages.size();
         ++i) {
      if (!chat.Messages[i].Mine) fresh.push_back(chat.Messages[i]);
    }
    // Moved even when the new messages are all the user's own, so they are not looked at again.
    chat.Notified = chat.count();
    if (fresh.empty()) continue;
    auto frame = std::make_shared<helpdesk::Frame>();
    frame->Type = std::string(helpdesk::kFrameNotice);
    frame->Notice = noticeFor(chat.RequestID, chat.Title, chat.Ticket, fresh);
    // Only the first tray gets the balloon, so a user with two trays does not see it twice.
    out.push_back({senders.front(), frame});
  }
  // The marks are written before the notices are handed over, so a restart does not announce them
  // again.
  if (!out.empty()) saveChatsLocked();
  handOver(lock, out);
}

}  // namespace vls::core
