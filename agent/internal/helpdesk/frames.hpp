// The messages of the tray link: the `Frame` that the service's help desk and the tray process of
// each user session exchange over the tray's private pipe (framing in framing.hpp).
//
// JSON rules shared by every record here: keys in the order declared; a key said to be "left out
// when empty" disappears for "", 0, false, an absent record or an empty list, every other key is
// always written; times are RFC 3339 with their zone offset and up to nine fractional digits
// (trailing zeros dropped); readers ignore unknown keys, match names without regard to case, and
// a missing key leaves the empty value.
//
// A frame carries exactly the payload its type names; receivers ignore a frame of an unknown
// type, one whose payload is absent and a "read" frame with an empty id (see HasPayload).
//
// Plain values: copy them freely and use them from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace vls::helpdesk {

// Frame types. Service to tray: info, chats, notice, result, reboot. Tray to service: submit,
// reply, read, reboot_choice. "hello" is declared for the record of that name; neither end sends
// nor reads it.
inline constexpr std::string_view kFrameInfo = "info";
inline constexpr std::string_view kFrameChats = "chats";
inline constexpr std::string_view kFrameNotice = "notice";
inline constexpr std::string_view kFrameResult = "result";
inline constexpr std::string_view kFrameReboot = "reboot";
inline constexpr std::string_view kFrameSubmit = "submit";
inline constexpr std::string_view kFrameReply = "reply";
inline constexpr std::string_view kFrameRead = "read";
inline constexpr std::string_view kFrameRebootChoice = "reboot_choice";

// Values of Result::Status.
inline constexpr std::string_view kResultSent = "sent";        // accepted by the gateway
inline constexpr std::string_view kResultQueued = "queued";    // kept, sent when back online
inline constexpr std::string_view kResultRefused = "refused";  // Message says why

// The device as the tray shows it (tip, information box, windows). All keys always written.
struct Info {
  std::string Device;        // display name from the enrolled state; empty until enrolled
  std::string Organization;  // the customer organization's name
  bool Connected = false;    // the gateway connection is up
  std::string Version;       // the agent version
  std::string Phone;         // the support telephone number

  friend bool operator==(const Info&, const Info&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Info>) {
  namespace json = base::json;
  return json::Record<Info>("Info", json::Member("device", &Info::Device),
                            json::Member("organization", &Info::Organization),
                            json::Member("connected", &Info::Connected),
                            json::Member("version", &Info::Version),
                            json::Member("phone", &Info::Phone));
}

// One help request typed in the help form; all keys always written.
struct Submission {
  std::string ID;  // random UUID made by the form; the "result" frames of the request carry it
  std::string FirstName;
  std::string LastName;
  std::string Phone;
  std::string Email;
  std::string Description;
  std::string Urgency;  // "BLOCKED", "HINDERED" or "QUESTION"

  friend bool operator==(const Submission&, const Submission&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Submission>) {
  namespace json = base::json;
  return json::Record<Submission>("Submission", json::Member("id", &Submission::ID),
                                  json::Member("first_name", &Submission::FirstName),
                                  json::Member("last_name", &Submission::LastName),
                                  json::Member("phone", &Submission::Phone),
                                  json::Member("email", &Submission::Email),
                                  json::Member("description", &Submission::Description),
                                  json::Member("urgency", &Submission::Urgency));
}

// The outcome of a submission or of a reply (replies only ever get "refused").
struct Result {
  std::string ID;         // the Submission id or the Reply id
  std::string Status;     // kResultSent, kResultQueued or kResultRefused
  std::string Reference;  // the gateway's reference of the request; left out when empty
  std::string Message;    // the refusal sentence, shown unchanged; left out when empty

  friend bool operator==(const Result&, const Result&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Result>) {
  namespace json = base::json;
  return json::Record<Result>("Result", json::Member("id", &Result::ID),
                              json::Member("status", &Result::Status),
                              json::Member("reference", &Result::Reference, json::kOmitEmpty),
                              json::Member("message", &Result::Message, json::kOmitEmpty));
}

// A job sheet waiting for (or given) the user's validation.
struct Validation {
  std::string ID;          // 1 to 64 of ASCII letters, digits, "_" and "-"
  std::string Number;      // the job sheet's number as the user sees it
  std::string WorkDone;    // the technician's description of the work
  int Minutes = 0;         // time spent, 0 to 1440
  std::string Technician;  // left out when empty
  bool Done = false;       // validated by the user; left out when false

  friend bool operator==(const Validation&, const Validation&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Validation>) {
  namespace json = base::json;
  return json::Record<Validation>(
      "Validation", json::Member("id", &Validation::ID),
      json::Member("number", &Validation::Number), json::Member("work_done", &Validation::WorkDone),
      json::Member("minutes", &Validation::Minutes),
      json::Member("technician", &Validation::Technician, json::kOmitEmpty),
      json::Member("done", &Validation::Done, json::kOmitEmpty));
}

// One entry of a conversation.
struct ChatMessage {
  std::string ID;
  // The user's own entries: "request", "reply", "rating", "validated"; from the gateway:
  // "claimed", "mode", "message", "status", "resolved", "validate".
  std::string Kind;
  std::string Author;  // the technician's name; left out when empty
  std::string Text;    // left out when empty
  std::string Status;  // status text of a "status" or "resolved" entry; left out when empty
  int Rating = 0;      // 1 to 5 for a "rating" entry; left out when 0
  base::Time At;
  bool Mine = false;     // written by the user of this PC; left out when false
  bool Pending = false;  // sent, not yet acknowledged by the gateway; left out when false
  std::string Failed;    // the gateway's refusal of the user's entry; left out when empty
  std::optional<helpdesk::Validation>
      Validation;  // of "validate"/"validated"; left out when absent

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
constexpr auto DescribeJson(base::json::Tag<ChatMessage>) {
  namespace json = base::json;
  return json::Record<ChatMessage>(
      "ChatMessage", json::Member("id", &ChatMessage::ID), json::Member("kind", &ChatMessage::Kind),
      json::Member("author", &ChatMessage::Author, json::kOmitEmpty),
      json::Member("text", &ChatMessage::Text, json::kOmitEmpty),
      json::Member("status", &ChatMessage::Status, json::kOmitEmpty),
      json::Member("rating", &ChatMessage::Rating, json::kOmitEmpty),
      json::Member("at", &ChatMessage::At),
      json::Member("mine", &ChatMessage::Mine, json::kOmitEmpty),
      json::Member("pending", &ChatMessage::Pending, json::kOmitEmpty),
      json::Member("failed", &ChatMessage::Failed, json::kOmitEmpty),
      json::Member("validation", &ChatMessage::Validation, json::kOmitEmpty));
}

// One conversation as a tray receives it (at most 10 per frame, newest update first).
struct Chat {
  std::string RequestID;
  std::string Reference;
  std::string Ticket;  // left out when empty
  std::string Title;
  std::string Status;     // the current status text; left out when empty
  bool Resolved = false;  // left out when false
  bool Rated = false;     // the user has rated it already; left out when false
  int Unread = 0;         // technician messages after the user's read mark; left out when 0
  std::optional<Validation> Validate;  // newest job sheet awaiting validation; left out if absent
  base::Time Updated;                  // time of the last change
  std::vector<ChatMessage> Messages;   // the last 80, oldest first; always written

  friend bool operator==(const Chat&, const Chat&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Chat>) {
  namespace json = base::json;
  return json::Record<Chat>(
      "Chat", json::Member("request_id", &Chat::RequestID),
      json::Member("reference", &Chat::Reference),
      json::Member("ticket", &Chat::Ticket, json::kOmitEmpty), json::Member("title", &Chat::Title),
      json::Member("status", &Chat::Status, json::kOmitEmpty),
      json::Member("resolved", &Chat::Resolved, json::kOmitEmpty),
      json::Member("rated", &Chat::Rated, json::kOmitEmpty),
      json::Member("unread", &Chat::Unread, json::kOmitEmpty),
      json::Member("validate", &Chat::Validate, json::kOmitEmpty),
      json::Member("updated", &Chat::Updated), json::Member("messages", &Chat::Messages));
}

// A balloon about new technician messages in one conversation; all keys always written.
struct Notice {
  std::string RequestID;
  std::string Title;
  std::string Text;

  friend bool operator==(const Notice&, const Notice&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Notice>) {
  namespace json = base::json;
  return json::Record<Notice>("Notice", json::Member("request_id", &Notice::RequestID),
                              json::Member("title", &Notice::Title),
                              json::Member("text", &Notice::Text));
}

// An entry typed by the user in the requests window: a message, a rating or a validation.
struct Reply {
  std::string ID;         // random UUID; a refusal comes back as a "result" with this id
  std::string RequestID;  // the conversation
  std::string Text;       // the message, or a rating's comment (may be empty); always written
  int Rating = 0;         // 1 to 5 for a rating; left out when 0
  std::string Validate;   // the Validation id being validated; left out when empty

  friend bool operator==(const Reply&, const Reply&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Reply>) {
  namespace json = base::json;
  return json::Record<Reply>(
      "Reply", json::Member("id", &Reply::ID), json::Member("request_id", &Reply::RequestID),
      json::Member("text", &Reply::Text), json::Member("rating", &Reply::Rating, json::kOmitEmpty),
      json::Member("validate", &Reply::Validate, json::kOmitEmpty));
}

// A restart announced to the user, built by the agent's reboot prompt.
struct RebootNotice {
  std::string ID;             // the notice's identity; choices and closings refer to it
  bool Show = false;          // true: show the notice; false: withdraw it
  std::string Technician;     // who asked for the restart; left out when empty
  std::string Reason;         // why; left out when empty
  std::string Message;        // a free text; left out when empty
  base::Time Deadline;        // when the PC restarts
  std::vector<int> Postpone;  // delays in minutes the user may choose; left out when empty
  int Left = 0;               // postponements still allowed; left out when 0

  friend bool operator==(const RebootNotice&, const RebootNotice&) = default;
};
constexpr auto DescribeJson(base::json::Tag<RebootNotice>) {
  namespace json = base::json;
  return json::Record<RebootNotice>(
      "RebootNotice", json::Member("id", &RebootNotice::ID),
      json::Member("show", &RebootNotice::Show),
      json::Member("technician", &RebootNotice::Technician, json::kOmitEmpty),
      json::Member("reason", &RebootNotice::Reason, json::kOmitEmpty),
      json::Member("message", &RebootNotice::Message, json::kOmitEmpty),
      json::Member("deadline", &RebootNotice::Deadline),
      json::Member("postpone", &RebootNotice::Postpone, json::kOmitEmpty),
      json::Member("left", &RebootNotice::Left, json::kOmitEmpty));
}

// The user's answer to a RebootNotice.
struct RebootChoice {
  std::string ID;  // the notice's id
  int Later = 0;   // minutes of postponement, one of the notice's offers; 0 (left out): now

  friend bool operator==(const RebootChoice&, const RebootChoice&) = default;
};
constexpr auto DescribeJson(base::json::Tag<RebootChoice>) {
  namespace json = base::json;
  return json::Record<RebootChoice>("RebootChoice", json::Member("id", &RebootChoice::ID),
                                    json::Member("later", &RebootChoice::Later, json::kOmitEmpty));
}

// Declared for the link's record of that name; not sent nor read by either end.
struct Hello {
  std::string Role;
  std::string Nonce;  // left out when empty

  friend bool operator==(const Hello&, const Hello&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Hello>) {
  namespace json = base::json;
  return json::Record<Hello>("Hello", json::Member("role", &Hello::Role),
                             json::Member("nonce", &Hello::Nonce, json::kOmitEmpty));
}

// One message of the tray link. Only "type" is always written; each payload is left out when
// absent (or empty, for the list and the strings).
struct Frame {
  std::string Type;
  std::optional<helpdesk::Info> Info;
  std::optional<Submission> Submit;
  std::optional<helpdesk::Result> Result;
  std::vector<Chat> Chats;  // an absent key is the empty list
  std::optional<helpdesk::Notice> Notice;
  std::optional<helpdesk::Reply> Reply;
  std::string Read;  // a conversation's request id
  std::optional<RebootNotice> Reboot;
  std::optional<RebootChoice> Choice;
  std::optional<helpdesk::Hello> Hello;
  std::string Helper;

  friend bool operator==(const Frame&, const Frame&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Frame>) {
  namespace json = base::json;
  return json::Record<Frame>("Frame", json::Member("type", &Frame::Type),
                             json::Member("info", &Frame::Info, json::kOmitEmpty),
                             json::Member("submit", &Frame::Submit, json::kOmitEmpty),
                             json::Member("result", &Frame::Result, json::kOmitEmpty),
                             json::Member("chats", &Frame::Chats, json::kOmitEmpty),
                             json::Member("notice", &Frame::Notice, json::kOmitEmpty),
                             json::Member("reply", &Frame::Reply, json::kOmitEmpty),
                             json::Member("read", &Frame::Read, json::kOmitEmpty),
                             json::Member("reboot", &Frame::Reboot, json::kOmitEmpty),
                             json::Member("choice", &Frame::Choice, json::kOmitEmpty),
                             json::Member("hello", &Frame::Hello, json::kOmitEmpty),
                             json::Member("helper", &Frame::Helper, json::kOmitEmpty));
}

// Whether a receiver acts on `frame`: its type is one of the nine that are sent and the payload
// that type names is there. A "chats" frame always qualifies (no list means no conversation);
// a "read" frame needs a non-empty id; "hello" and unknown types never qualify.
bool HasPayload(const Frame& frame);

// A "reboot" frame carrying `notice`, the only members the reboot prompt sets.
Frame RebootFrame(RebootNotice notice);

}  // namespace vls::helpdesk
