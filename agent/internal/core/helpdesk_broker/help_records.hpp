// What the help-desk broker keeps, in memory and in its two state files:
// "help-queue.json" (the help requests not yet acknowledged) and "help-chats.json" (the
// conversations and the replies waiting for the gateway), and the pure rules over them:
// loading and pruning the queue, keeping the conversations, adding a message, and the copies
// that go to a user's trays.
//
// Plain values; the broker guards them with its lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/helpdesk/frames.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::core {

inline constexpr std::string_view kHelpQueueFile = "help-queue.json";
inline constexpr std::string_view kHelpChatsFile = "help-chats.json";

// Bounds of the two files.
inline constexpr size_t kHelpQueueLimit = 10;
inline constexpr base::Duration kHelpQueueMaxAge = std::chrono::hours(24 * 7);
inline constexpr size_t kChatsKept = 20;
inline constexpr base::Duration kChatMaxAge = std::chrono::hours(24 * 90);
inline constexpr size_t kChatMessagesKept = 200;
inline constexpr size_t kPendingRepliesLimit = 20;
// What one "chats" frame carries.
inline constexpr size_t kChatsPerFrame = 10;
inline constexpr size_t kMessagesPerFrameChat = 80;

// One help request waiting for the gateway's acknowledgement.
struct helpItem {
  helpdesk::Submission Sub;  // as cleaned by the broker
  std::string WindowsUser;   // the submitting tray's user, cleaned, at most 120 characters
  base::Time CreatedAt;      // queued at, UTC
  int client = 0;            // the submitting tray's subscription; 0 once read from the file
  bool notified = false;     // the tray was told "queued"
};
constexpr auto DescribeJson(base::json::Tag<helpItem>) {
  namespace json = base::json;
  return json::Record<helpItem>("helpItem", json::Member("submission", &helpItem::Sub),
                                json::Member("windows_user", &helpItem::WindowsUser),
                                json::Member("created_at", &helpItem::CreatedAt));
}

// A reply, rating or validation waiting for its acknowledgement.
struct pendingReply {
  std::string ID;
  std::string RequestID;
  std::string Text;
  int Rating = 0;        // 1 to 5 for a rating
  std::string Validate;  // the validated job sheet's id
  std::string WindowsUser;
  base::Time CreatedAt;

  friend bool operator==(const pendingReply&, const pendingReply&) = default;
};
constexpr auto DescribeJson(base::json::Tag<pendingReply>) {
  namespace json = base::json;
  return json::Record<pendingReply>(
      "pendingReply", json::Member("id", &pendingReply::ID),
      json::Member("request_id", &pendingReply::RequestID),
      json::Member("text", &pendingReply::Text),
      json::Member("rating", &pendingReply::Rating, json::kOmitEmpty),
      json::Member("validate", &pendingReply::Validate, json::kOmitEmpty),
      json::Member("windows_user", &pendingReply::WindowsUser),
      json::Member("created_at", &pendingReply::CreatedAt));
}

// One conversation: the members of a tray's Chat, then the owner and the two marks.
struct chatRecord {
  std::string RequestID;
  std::string Reference;
  std::string Ticket;
  std::string Title;
  std::string Status;
  bool Resolved = false;
  bool Rated = false;
  int Unread = 0;                                // only in the copies for trays
  std::optional<helpdesk::Validation> Validate;  // only in the copies for trays
  base::Time Updated;                            // when the last message was added
  std::vector<helpdesk::ChatMessage> Messages;   // oldest first, at most 200
  std::string WindowsUser;                       // the owner; empty matches no tray
  int Read = 0;                                  // leading messages the user has seen
  int Notified = 0;                              // leading messages announced by a notice

  friend bool operator==(const chatRecord&, const chatRecord&) = default;

  // Appends `message` and stamps Updated with `now`; beyond 200 messages the oldest go and the
  // marks are lowered by as many (not below 0).
  void add(helpdesk::ChatMessage message, base::Time now);
  int count() const { return static_cast<int>(Messages.size()); }
};
constexpr auto DescribeJson(base::json::Tag<chatRecord>) {
  namespace json = base::json;
  return json::Record<chatRecord>("chatRecord", json::Member("request_id", &chatRecord::RequestID),
                                  json::Member("reference", &chatRecord::Reference),
                                  json::Member("ticket", &chatRecord::Ticket, json::kOmitEmpty),
                                  json::Member("title", &chatRecord::Title),
                                  json::Member("status", &chatRecord::Status, json::kOmitEmpty),
                                  json::Member("resolved", &chatRecord::Resolved, json::kOmitEmpty),
                                  json::Member("rated", &chatRecord::Rated, json::kOmitEmpty),
                                  json::Member("unread", &chatRecord::Unread, json::kOmitEmpty),
                                  json::Member("validate", &chatRecord::Validate, json::kOmitEmpty),
                                  json::Member("updated", &chatRecord::Updated),
                                  json::Member("messages", &chatRecord::Messages),
                                  json::Member("windows_user", &chatRecord::WindowsUser),
                                  json::Member("read", &chatRecord::Read),
                                  json::Member("notified", &chatRecord::Notified));
}

// The content of "help-chats.json".
struct chatState {
  std::vector<chatRecord> Chats;      // newest first after every save, at most 20
  std::vector<pendingReply> Replies;  // in the order they were made, at most 20

  friend bool operator==(const chatState&, const chatState&) = default;
};
constexpr auto DescribeJson(base::json::Tag<chatState>) {
  namespace json = base::json;
  return json::Record<chatState>("chatState", json::Member("chats", &chatState::Chats),
                                 json::Member("replies", &chatState::Replies));
}

// The queue file's items that are kept at load: null entries and items queued 7 days or more
// before `now` are skipped, the first 10 of the rest are kept. An error when the text is not a
// JSON array of items.
base::Result<std::vector<std::shared_ptr<helpItem>>> decodeHelpQueue(std::string_view text,
                                                                     base::Time now);
base::Result<std::string> encodeHelpQueue(const std::vector<std::shared_ptr<helpItem>>& queue);

// The conversations a save keeps: those updated at most 90 days before `now`, newest first
// (equal times keep their order), the first 20.
void pruneChats(std::vector<chatRecord>& chats, base::Time now);

// The copies for the trays of `user`: the first 10 of theirs in store order, each with its last
// 80 messages, its unread count and its open job sheet, sorted newest first.
std::vector<helpdesk::Chat> chatsFor(const std::vector<chatRecord>& chats, std::string_view user);

// Drops the oldest messages of `chats` until a "chats" frame carrying them is at most 2 MiB.
void fitChatsFrame(std::vector<helpdesk::Chat>& chats);

}  // namespace vls::core
