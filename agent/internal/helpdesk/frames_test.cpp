/*
 * Pins the JSON of the tray link in both directions and the rule that decides which frames a
 * receiver acts on. Frames are built in memory and marshalled for comparison with literal text, or
 * literal text is parsed and compared with the frame or its members. The literals spell out key
 * order, omitted keys and time format, so renaming, reordering or changing the omission of a key
 * in a record shows up here as a text difference. Json and Parse carry the conversions that are
 * expected to succeed; malformed input goes to the unmarshaller directly.
 */
#include "agent/internal/helpdesk/frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace vls::helpdesk {
namespace {

// 2024-03-12T14:00:00.5+01:00
base::Time At1400() { return base::Time::FromCivil({2024, 3, 12, 14, 0, 0, 500000000}, 3600); }

// Marshals a frame that is expected to be valid. A failure is recorded without ending the test,
// and the empty string returned then differs from the expected text as well, so a loop over cases
// still reaches its remaining rows.
std::string Json(const Frame& frame) {
  base::Result<std::string> text = base::json::Marshal(frame);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

// Reads text that is expected to be a valid frame. On failure it records the error and returns a
// default frame, whose payloads are all absent, so callers must check an optional before
// dereferencing it. Text meant to be rejected cannot go through here, because the expectation
// inside would fail the test.
Frame Parse(std::string_view text) {
  base::Result<Frame> frame = base::json::Unmarshal<Frame>(text);
  EXPECT_TRUE(frame) << frame.error().message();
  return frame ? *frame : Frame{};
}

// Every member of the notice is set, so no key is left out and the whole declared order is
// visible. The half second, 500000000 ns, is written as ".5", and the deadline keeps its own
// +01:00 offset instead of being converted to UTC.
TEST(RebootFrameTest, ExactJsonOfAPostponableNotice) {
  RebootNotice notice{.ID = "cmd-42",
                      .Show = true,
                      .Technician = "Alice Martin",
                      .Reason = "Mises à jour",
                      .Message = "Merci d'enregistrer vos documents.",
                      .Deadline = At1400(),
                      .Postpone = {15, 60, 240},
                      .Left = 3};
  EXPECT_EQ(Json(RebootFrame(notice)),
            R"({"type":"reboot","reboot":{"id":"cmd-42","show":true,)"
            R"("technician":"Alice Martin","reason":"Mises à jour",)"
            R"("message":"Merci d'enregistrer vos documents.",)"
            R"("deadline":"2024-03-12T14:00:00.5+01:00","postpone":[15,60,240],"left":3}})");
}

// Postpone is empty and Left is 0, so both keys vanish, as do the three unset texts. "show" must
// still appear although it is false, because that value is what tells the tray to withdraw the
// notice. The deadline is the same instant in UTC: 14:00 at +01:00 becomes 13:00 with a "Z".
TEST(RebootFrameTest, NotPostponableWithdrawnNoticeKeepsOnlyTheAlwaysWrittenKeys) {
  RebootNotice notice{.ID = "maj-3", .Show = false, .Deadline = At1400().UTC()};
  EXPECT_EQ(Json(RebootFrame(notice)), R"({"type":"reboot","reboot":{"id":"maj-3","show":false,)"
                                       R"("deadline":"2024-03-12T13:00:00.5Z"}})");
}

// Zero is a meaningful answer here, restart now, yet it is written by omission. The test therefore
// checks both halves: the writer drops the key, and the reader turns the missing key back into 0
// rather than failing.
TEST(RebootFrameTest, ChoiceToRestartNowHasNoLaterKeyAndReadsBackAsZero) {
  Frame frame{.Type = "reboot_choice", .Choice = RebootChoice{.ID = "cmd-42", .Later = 0}};
  EXPECT_EQ(Json(frame), R"({"type":"reboot_choice","choice":{"id":"cmd-42"}})");
  Frame back = Parse(R"({"type":"reboot_choice","choice":{"id":"cmd-42"}})");
  // A fatal check, since the next line dereferences the optional.
  ASSERT_TRUE(back.Choice);
  EXPECT_EQ(back.Choice->Later, 0);

  // The same frame with a non-zero delay shows that the key is dropped for its value, not missing
  // from the record.
  frame.Choice->Later = 60;
  EXPECT_EQ(Json(frame), R"({"type":"reboot_choice","choice":{"id":"cmd-42","later":60}})");
}

// Each payload alone: its full form, and with every optional key empty.
TEST(FrameJsonTest, EveryPayloadWithItsKeysInOrder) {
  // One instant is shared by the rows: used as is, it prints with +01:00, and through UTC() it
  // prints as 13:00:00.5Z.
  const base::Time t = At1400();
  struct Case {
    const char* name;
    Frame frame;
    const char* json;
  };
  // Used twice in the "chats" row, as the conversation's pending sheet and inside a message, so
  // the nested record is checked in both places. Technician and Done are set because they are the
  // two keys that would otherwise be left out.
  const Validation full_validation{.ID = "FI-1",
                                   .Number = "2024-0012",
                                   .WorkDone = "Poste nettoyé",
                                   .Minutes = 45,
                                   .Technician = "Bob",
                                   .Done = true};
  // Members not named in a row keep their defaults, so each key missing from the expected text
  // matches a member left unset. The sparse rows mark the limit of omission: empty info still
  // writes its five keys, a conversation without messages writes "messages":[], and an unset
  // duration writes "minutes":0. The restart payloads have no row because the RebootFrameTest
  // cases cover them.
  const std::vector<Case> cases = {
      {"info",
       {.Type = "info",
        .Info = Info{.Device = "PC-01",
                     .Organization = "Acme",
                     .Connected = true,
                     .Version = "0.3.21",
                     .Phone = "01 99"}},
       R"({"type":"info","info":{"device":"PC-01","organization":"Acme","connected":true,)"
       R"("version":"0.3.21","phone":"01 99"}})"},
      {"empty info",
       {.Type = "info", .Info = Info{}},
       R"({"type":"info","info":{"device":"","organization":"","connected":false,)"
       R"("version":"","phone":""}})"},
      {"submit",
       {.Type = "submit",
        .Submit = Submission{.ID = "u1",
                             .FirstName = "Léa",
                             .LastName = "Roux",
                             .Phone = "06",
                             .Email = "l@r.fr",
                             .Description = "Écran noir",
                             .Urgency = "BLOCKED"}},
       R"({"type":"submit","submit":{"id":"u1","first_name":"Léa","last_name":"Roux",)"
       R"("phone":"06","email":"l@r.fr","description":"Écran noir","urgency":"BLOCKED"}})"},
      {"result sent",
       {.Type = "result", .Result = Result{.ID = "u1", .Status = "sent", .Reference = "R-7"}},
       R"({"type":"result","result":{"id":"u1","status":"sent","reference":"R-7"}})"},
      {"result refused",
       {.Type = "result",
        .Result = Result{.ID = "u1", .Status = "refused", .Message = "Trop de demandes."}},
       R"({"type":"result","result":{"id":"u1","status":"refused",)"
       R"("message":"Trop de demandes."}})"},
      {"notice",
       {.Type = "notice", .Notice = Notice{.RequestID = "r1", .Title = "T", .Text = "Bonjour"}},
       R"({"type":"notice","notice":{"request_id":"r1","title":"T","text":"Bonjour"}})"},
      {"reply rating",
       {.Type = "reply", .Reply = Reply{.ID = "p1", .RequestID = "r1", .Text = "", .Rating = 5}},
       R"({"type":"reply","reply":{"id":"p1","request_id":"r1","text":"","rating":5}})"},
      {"reply validation",
       {.Type = "reply",
        .Reply = Reply{.ID = "p2", .RequestID = "r1", .Text = "ok", .Validate = "FI-1"}},
       R"({"type":"reply","reply":{"id":"p2","request_id":"r1","text":"ok","validate":"FI-1"}})"},
      {"read", {.Type = "read", .Read = "r1"}, R"({"type":"read","read":"r1"})"},
      {"chats without conversations", {.Type = "chats"}, R"({"type":"chats"})"},
      {"chats",
       {.Type = "chats",
        .Chats = {Chat{.RequestID = "r1",
                       .Reference = "R-7",
                       .Ticket = "T-9",
                       .Title = "Écran",
                       .Status = "En cours",
                       .Resolved = true,
                       .Rated = true,
                       .Unread = 2,
                       .Validate = full_validation,
                       .Updated = t,
                       .Messages = {ChatMessage{.ID = "m1",
                                                .Kind = "validate",
                                                .Author = "Bob",
                                                .Text = "Fiche",
                                                .Status = "Résolu",
                                                .Rating = 4,
                                                .At = t,
                                                .Mine = true,
                                                .Pending = true,
                                                .Failed = "Refusé.",
                                                .Validation = full_validation}}}}},
       R"({"type":"chats","chats":[{"request_id":"r1","reference":"R-7","ticket":"T-9",)"
       R"("title":"Écran","status":"En cours","resolved":true,"rated":true,"unread":2,)"
       R"("validate":{"id":"FI-1","number":"2024-0012","work_done":"Poste nettoyé",)"
       R"("minutes":45,"technician":"Bob","done":true},"updated":"2024-03-12T14:00:00.5+01:00",)"
       R"("messages":[{"id":"m1","kind":"validate","author":"Bob","text":"Fiche",)"
       R"("status":"Résolu","rating":4,"at":"2024-03-12T14:00:00.5+01:00","mine":true,)"
       R"("pending":true,"failed":"Refusé.","validation":{"id":"FI-1","number":"2024-0012",)"
       R"("work_done":"Poste nettoyé","minutes":45,"technician":"Bob","done":true}}]}]})"},
      {"chat with empty optional keys",
       {.Type = "chats",
        .Chats = {Chat{.RequestID = "r1",
                       .Reference = "R-7",
                       .Title = "Écran",
                       .Updated = t.UTC(),
                       .Messages = {ChatMessage{.ID = "m1", .Kind = "reply", .At = t.UTC()}}},
                  Chat{.RequestID = "r2", .Reference = "R-8", .Title = "", .Updated = t.UTC()}}},
       R"({"type":"chats","chats":[{"request_id":"r1","reference":"R-7","title":"Écran",)"
       R"("updated":"2024-03-12T13:00:00.5Z","messages":[{"id":"m1","kind":"reply",)"
       R"("at":"2024-03-12T13:00:00.5Z"}]},{"request_id":"r2","reference":"R-8","title":"",)"
       R"("updated":"2024-03-12T13:00:00.5Z","messages":[]}]})"},
      {"validation with empty optional keys",
       {.Type = "chats",
        .Chats = {Chat{.RequestID = "r",
                       .Reference = "",
                       .Title = "",
                       .Validate = Validation{.ID = "v", .Number = "", .WorkDone = ""},
                       .Updated = t.UTC()}}},
       R"({"type":"chats","chats":[{"request_id":"r","reference":"","title":"",)"
       R"("validate":{"id":"v","number":"","work_done":"","minutes":0},)"
       R"("updated":"2024-03-12T13:00:00.5Z","messages":[]}]})"},
      {"hello and helper",
       {.Type = "hello", .Hello = Hello{.Role = "tray"}, .Helper = "x"},
       R"({"type":"hello","hello":{"role":"tray"},"helper":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact text comparison, so key order and spacing count, not just the values.
    EXPECT_EQ(Json(c.frame), c.json);
    // The way back uses the defaulted equality, which compares every member. A key that is written
    // but not read, or an omitted key that does not return as its empty value, fails here.
    EXPECT_EQ(Parse(c.json), c.frame);
  }
}

// The odd spellings sit at both levels: "Type" and "REBOOT" in the frame, "Deadline" inside the
// payload. Unknown keys do too, and "extra" holds an object with an array, so the reader has to
// skip a whole nested value and still find the keys after it.
TEST(FrameJsonTest, ReadersIgnoreUnknownKeysMatchCaseAndKeepMissingKeysEmpty) {
  Frame frame = Parse(R"({"Type":"reboot","extra":{"a":[1,2]},"REBOOT":{"id":"n1","Deadline":)"
                      R"("2024-03-12T14:00:00+01:00","postpone":[15],"unknown":true}})");
  EXPECT_EQ(frame.Type, "reboot");
  ASSERT_TRUE(frame.Reboot);
  EXPECT_EQ(frame.Reboot->ID, "n1");
  // Neither "show" nor "left" is in the text, so these two checks cover missing keys inside a
  // payload that is present.
  EXPECT_FALSE(frame.Reboot->Show);
  EXPECT_EQ(frame.Reboot->Postpone, std::vector<int>{15});
  EXPECT_EQ(frame.Reboot->Left, 0);
  // Formatting the parsed time again shows that the offset survives reading and that a zero
  // fraction is not printed.
  EXPECT_EQ(frame.Reboot->Deadline.Format3339Nano(), "2024-03-12T14:00:00+01:00");
  // Payloads the text never mentions stay absent, and the list stays empty.
  EXPECT_FALSE(frame.Info);
  EXPECT_TRUE(frame.Chats.empty());
}

// Three distinct failures: a string where a nested record expects an integer, text that stops in
// the middle of an object, and well-formed JSON whose top level is an array. The first shows that
// a wrong type deep inside fails the whole frame, while an unknown key is merely skipped.
TEST(FrameJsonTest, ABodyThatIsNotAFrameIsAnError) {
  EXPECT_FALSE(base::json::Unmarshal<Frame>(R"({"type":"reboot","reboot":{"left":"x"}})"));
  EXPECT_FALSE(base::json::Unmarshal<Frame>(R"({"type":)"));
  EXPECT_FALSE(base::json::Unmarshal<Frame>(R"([1])"));
}

// Rows start from JSON instead of built frames, so they also cover how a missing key and an empty
// object differ after parsing. An empty object such as "info":{} makes the payload present and
// qualifies, because only presence is tested, not the fields. A payload of another type does not
// help: "reboot" carrying only "info" is ignored. For "read", a missing key and "" both end up as
// the empty string and give the same answer.
TEST(HasPayloadTest, ReceiversActOnlyOnKnownTypesWithTheirPayload) {
  struct Case {
    const char* json;
    bool acted_on;
  };
  const Case cases[] = {
      {R"({"type":"info"})", false},
      {R"({"type":"info","info":{}})", true},
      {R"({"type":"hello","hello":{"role":"tray"}})", false},
      {R"({"type":"bogus","info":{}})", false},
      {R"({"type":"chats"})", true},
      {R"({"type":"read"})", false},
      {R"({"type":"read","read":""})", false},
      {R"({"type":"read","read":"r1"})", true},
      {R"({"type":"reboot","info":{}})", false},
      {R"({"type":"reboot","reboot":{"id":"x"}})", true},
      {R"({"type":"reboot_choice","choice":{"id":"x"}})", true},
      {R"({"type":"reboot_choice"})", false},
      {R"({"type":"submit","submit":{}})", true},
      {R"({"type":"reply","reply":{}})", true},
      {R"({"type":"result","result":{}})", true},
      {R"({"type":"notice"})", false},
  };
  for (const Case& c : cases) {
    // These rows have no name, so the JSON itself labels a failure.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(HasPayload(Parse(c.json)), c.acted_on);
  }
}

}  // namespace
}  // namespace vls::helpdesk
