/*
 * Turns the stored help requests and conversations into what the broker keeps and what trays
 * receive. The queue is filtered by age and number as it is decoded, and conversations are trimmed
 * both when a message is added and when the store is pruned. For a tray, chatsFor builds shortened
 * copies and fitChatsFrame then cuts those copies to the frame limit, so the stored records stay
 * whole. Nothing here locks; the caller must hold whatever guards the records.
 */
#include "agent/internal/core/helpdesk_broker/help_records.hpp"

#include <algorithm>

#include "agent/internal/core/helpdesk_broker/help_texts.hpp"
#include "agent/internal/helpdesk/framing.hpp"

namespace vls::core {

namespace {

bool newerFirst(const auto& a, const auto& b) { return a.Updated.After(b.Updated); }

// The encoded size of a "chats" frame carrying `chats`; none when it cannot be encoded.
std::optional<size_t> chatsFrameSize(const std::vector<helpdesk::Chat>& chats) {
  helpdesk::Frame frame;
  frame.Type = std::string(helpdesk::kFrameChats);
  frame.Chats = chats;
  base::Result<std::string> text = base::json::Marshal(frame);
  if (!text) return std::nullopt;
  return text->size();
}

}  // namespace

void chatRecord::add(helpdesk::ChatMessage message, base::Time now) {
  Messages.push_back(std::move(message));
  if (Messages.size() > kChatMessagesKept) {
    const int dropped = static_cast<int>(Messages.size() - kChatMessagesKept);
    Messages.erase(Messages.begin(), Messages.begin() + dropped);
    // The marks count leading messages, so they move with the front: adding to 200 messages drops
    // one, and a Read of 50 becomes 49.
    Read = std::max(0, Read - dropped);
    Notified = std::max(0, Notified - dropped);
  }
  Updated = now.UTC();
}

base::Result<std::vector<std::shared_ptr<helpItem>>> decodeHelpQueue(std::string_view text,
                                                                     base::Time now) {
  // Declared before the value that uses its memory, so it is destroyed after it.
  boost::json::monotonic_resource arena;
  base::Result<boost::json::value> value = base::json::Parse(text, {}, &arena);
  if (!value) return base::Fail(value.error());
  if (!value->is_array()) return base::Fail(base::New("la file n'est pas un tableau"));
  std::vector<std::shared_ptr<helpItem>> queue;
  for (const boost::json::value& entry : value->as_array()) {
    if (entry.is_null()) continue;
    helpItem item;
    // One entry that does not decode rejects the whole file, unlike a null or expired one.
    if (base::Error err = base::json::Decode(entry, item)) return base::Fail(err);
    if (now.Sub(item.CreatedAt) >= kHelpQueueMaxAge) continue;
    if (queue.size() < kHelpQueueLimit) queue.push_back(std::make_shared<helpItem>(item));
  }
  return queue;
}

base::Result<std::string> encodeHelpQueue(const std::vector<std::shared_ptr<helpItem>>& queue) {
  std::vector<helpItem> items;
  items.reserve(queue.size());
  for (const auto& item : queue) items.push_back(*item);
  return base::json::Marshal(items);
}

void pruneChats(std::vector<chatRecord>& chats, base::Time now) {
  const base::Time oldest = now.Add(-kChatMaxAge);
  std::erase_if(chats, [&](const chatRecord& c) { return c.Updated.Before(oldest); });
  // Sorted before the cut, so the least recently updated conversations are the ones dropped.
  std::stable_sort(chats.begin(), chats.end(), newerFirst<chatRecord, chatRecord>);
  if (chats.size() > kChatsKept) chats.resize(kChatsKept);
}

std::vector<helpdesk::Chat> chatsFor(const std::vector<chatRecord>& chats, std::string_view user) {
  std::vector<helpdesk::Chat> out;
  for (const chatRecord& c : chats) {
    if (out.size() == kChatsPerFrame) break;
    if (!sameUser(c.WindowsUser, user)) continue;
    helpdesk::Chat chat;
    chat.RequestID = c.RequestID;
    chat.Reference = c.Reference;
    chat.Ticket = c.Ticket;
    chat.Title = c.Title;
    chat.Status = c.Status;
    chat.Resolved = c.Resolved;
    chat.Rated = c.Rated;
    chat.Updated = c.Updated;
    // With 100 messages first is 20, and messages 20 to 99 are copied.
    const size_t first =
        c.Messages.size() > kMessagesPerFrameChat ? c.Messages.size() - kMessagesPerFrameChat : 0;
    chat.Messages.assign(c.Messages.begin() + static_cast<std::ptrdiff_t>(first), c.Messages.end());
    // Counts over the full record, so unread messages older than the copied 80 are included.
    for (size_t i = static_cast<size_t>(std::max(0, c.Read)); i < c.Messages.size(); ++i) {
      if (!c.Messages[i].Mine) ++chat.Unread;
    }
    // From the newest back, so the latest validation still open wins.
    for (auto m = c.Messages.rbegin(); m != c.Messages.rend(); ++m) {
      if (m->Kind == "validate" && m->Validation && !m->Validation->Done) {
        chat.Validate = m->Validation;
        break;
      }
    }
    out.push_back(std::move(chat));
  }
  std::stable_sort(out.begin(), out.end(), newerFirst<helpdesk::Chat, helpdesk::Chat>);
  return out;
}

void fitChatsFrame(std::vector<helpdesk::Chat>& chats) {
  for (;;) {
    std::optional<size_t> size = chatsFrameSize(chats);
    if (!size || *size <= helpdesk::kMaxFrameBytes) return;
    // Drop by estimate (each message's own encoding and its comma), then measure again.
    size_t excess = *size - helpdesk::kMaxFrameBytes;
    // With an excess of 500 bytes, a message of 300 saves 301 with its comma and leaves 199, so
    // another one goes.
    while (excess > 0) {
      helpdesk::Chat* oldest = nullptr;
      for (helpdesk::Chat& c : chats) {
        if (c.Messages.empty()) continue;
        if (!oldest || c.Messages.front().At.Before(oldest->Messages.front().At)) oldest = &c;
      }
      // No message is left to drop, so the loop ends whatever the size.
      if (!oldest) return;
      base::Result<std::string> one = base::json::Marshal(oldest->Messages.front());
      const size_t saved = one ? one->size() + 1 : 1;
      oldest->Messages.erase(oldest->Messages.begin());
      excess = saved >= excess ? 0 : excess - saved;
    }
  }
}

}  // namespace vls::core
