/*
 * Pins down the agent protocol from several independent sides: the compiled descriptors are
 * compared with tables typed by hand, encoded messages with bytes worked out by hand, and JSON
 * with literal text. The schema and enum tests walk the file descriptor reached through Envelope,
 * while the encoding tests fill messages with small builder functions and pass them through the
 * Encode, Decode, EncodeDeterministic, EncodeJSON and DecodeJSON wrappers. The tests share no
 * mutable state, since builders return fresh messages and the one static table is constant, so
 * they can run in whatever order. A schema change normally has to be made here as well, in the
 * name lists, the field or enum tables and the body samples.
 */
#include "shared/protocol/agentv1/agentv1.hpp"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vls::agentv1 {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::util::MessageDifferencer;

// Puts a space before each byte except the first, so the two bytes 0x0a 0x02 give "0a 02" and an
// empty string gives an empty string. Iterating as unsigned char matters: where plain char is
// signed, a byte such as 0x9a would become negative and no longer print as two hex digits.
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{}{:02x}", out.empty() ? "" : " ", c);
  return out;
}

// --- Schema ------------------------------------------------------------------------------------

// "repeated string", "uint64", "Timestamp", "KeyStorage": how a field's type reads in the schema.
std::string typeOf(const FieldDescriptor& f) {
  // Message and enum types give their short name without the package, so google.protobuf.Timestamp
  // reads "Timestamp". The hand-written tables compare against exactly this text. Scalars have
  // neither descriptor and fall through to the schema keyword, such as "uint32".
  std::string base;
  if (f.message_type() != nullptr) {
    base = f.message_type()->name();
  } else if (f.enum_type() != nullptr) {
    base = f.enum_type()->name();
  } else {
    base = f.type_name();
  }
  return f.is_repeated() ? "repeated " + base : base;
}

// The descriptor belongs to the generated descriptor pool, which lasts as long as the process, so
// returning a reference is fine and callers must not free it.
const google::protobuf::FileDescriptor& schemaFile() { return *Envelope::descriptor()->file(); }

// Compares whole vectors rather than sets, so a message or enum that is added, removed, renamed or
// moved within the schema file fails here. New top-level types must go into these lists at the
// position where they are declared.
TEST(Schema, DeclaresEveryMessageAndEnumInOrder) {
  const auto& file = schemaFile();
  EXPECT_EQ(file.name(), "velisto/agent/v1/agent.proto");
  EXPECT_EQ(file.package(), "velisto.agent.v1");
  EXPECT_EQ(file.syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // Fatal on purpose: the next line reads dependency 0, which would be out of range if the file
  // imported nothing.
  ASSERT_EQ(file.dependency_count(), 1);
  EXPECT_EQ(file.dependency(0)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file.service_count(), 0);
  EXPECT_EQ(file.extension_count(), 0);

  const std::vector<std::string> messages = {"Envelope",         "OsInfo",
                                             "LocalFloor",       "Hello",
                                             "DeviceLabel",      "HelloAck",
                                             "Heartbeat",        "HeartbeatAck",
                                             "InventoryRequest", "InventoryReport",
                                             "Inventory",        "SoftwareItem",
                                             "SoftwareUpdates",  "SoftwareUpdate",
                                             "WindowsUpdates",   "PendingUpdate",
                                             "SecurityStatus",   "AntivirusProduct",
                                             "SystemInfo",       "OsInventory",
                                             "CpuInfo",          "Disk",
                                             "NetworkInterface", "SessionOffer",
                                             "SessionResponse",  "SessionClose",
                                             "HelpRequest",      "HelpRequestAck",
                                             "HelpUpdate",       "HelpValidation",
                                             "HelpUpdateAck",    "HelpReply",
                                             "HelpReplyAck",     "AgentCommand",
                                             "CommandResult",    "ErrorNotice",
                                             "GoingAway"};
  std::vector<std::string> declared;
  for (int i = 0; i < file.message_type_count(); ++i)
    declared.push_back(file.message_type(i)->name());
  EXPECT_EQ(declared, messages);

  const std::vector<std::string> enums = {"KeyStorage",      "AgentState",  "AntivirusState",
                                          "SessionDecision", "HelpUrgency", "HelpUpdateKind",
                                          "CommandStatus",   "ErrorCode"};
  // The vector is reused for the enums, so the message names have to be dropped first or the
  // comparison would see both lists joined together.
  declared.clear();
  for (int i = 0; i < file.enum_type_count(); ++i) declared.push_back(file.enum_type(i)->name());
  EXPECT_EQ(declared, enums);
}

// Checks conventions that hold across the schema: no nested types, no optional keyword, JSON names
// derived from the field names, and a single oneof in the whole file. Without the optional
// keyword, a plain scalar outside the oneof carries no presence, so zero and unset look the same
// to a receiver.
TEST(Schema, FieldsFollowTheFileWideRules) {
  const auto& file = schemaFile();
  // Collected as "Message.field" in a set, so the final comparison does not depend on declaration
  // order. A new singular Timestamp field has to be added to the expected list below; a repeated
  // one would read "repeated Timestamp" and not be collected.
  std::set<std::string> timestamps;
  int oneofs = 0;
  for (int m = 0; m < file.message_type_count(); ++m) {
    const Descriptor& msg = *file.message_type(m);
    EXPECT_EQ(msg.nested_type_count(), 0) << msg.name();
    EXPECT_EQ(msg.enum_type_count(), 0) << msg.name();
    // Counts oneofs written in the schema and leaves out the synthetic ones that protobuf creates
    // for proto3 optional fields. The total over all messages must be 1, which is the body of
    // Envelope.
    oneofs += msg.real_oneof_decl_count();
    for (int i = 0; i < msg.field_count(); ++i) {
      const FieldDescriptor& f = *msg.field(i);
      SCOPED_TRACE(f.full_name());
      EXPECT_FALSE(f.has_optional_keyword());
      // lower camel case: underscores dropped, the letter after each one upper-cased
      std::string camel;
      // Remembers an underscore until the next character arrives. For sent_at, "sent" is copied,
      // the underscore is dropped and sets the flag, and "a" becomes "A", giving sentAt. A digit
      // after an underscore is unchanged by toupper.
      bool upper = false;
      for (char c : f.name()) {
        if (c == '_') {
          upper = true;
        } else {
          camel += upper ? static_cast<char>(std::toupper(c)) : c;
          upper = false;
        }
      }
      EXPECT_EQ(f.json_name(), camel);
      if (typeOf(f) == "Timestamp") timestamps.insert(msg.name() + "." + f.name());
    }
  }
  EXPECT_EQ(oneofs, 1);
  EXPECT_EQ(timestamps,
            (std::set<std::string>{
                "Envelope.sent_at", "HelloAck.server_time", "HeartbeatAck.server_time",
                "InventoryReport.collected_at", "SoftwareUpdates.checked_at",
                "WindowsUpdates.checked_at", "PendingUpdate.published_at",
                "SecurityStatus.last_os_update_at", "SecurityStatus.reboot_pending_since",
                "OsInventory.last_boot_at", "SessionOffer.expires_at", "HelpRequest.created_at",
                "HelpUpdate.created_at", "HelpReply.created_at", "AgentCommand.expires_at"}));
}

// One expected field: its wire number, its schema name, and its type in the spelling that typeOf
// produces, including the "repeated " prefix where it applies.
struct FieldRow {
  int number;
  std::string name;
  std::string type;
};

// Written out again by hand from the protocol's tables, independently of the .proto file, so that
// a typo in either shows up here. Each message listed is listed whole.
const std::map<std::string, std::vector<FieldRow>>& fieldTable() {
  // Built on the first call and never deleted, so no destructor runs at process exit and the
  // returned reference stays valid throughout. Messages missing from this table are checked by
  // name in the declaration test but not field by field.
  static const auto* table = new std::map<std::string, std::vector<FieldRow>>{
      {"Envelope",
       {{1, "message_id", "string"},
        {2, "correlation_id", "string"},
        {3, "sent_at", "Timestamp"},
        {10, "hello", "Hello"},
        {11, "hello_ack", "HelloAck"},
        {12, "heartbeat", "Heartbeat"},
        {13, "heartbeat_ack", "HeartbeatAck"},
        {20, "inventory_report", "InventoryReport"},
        {21, "inventory_request", "InventoryRequest"},
        {30, "session_offer", "SessionOffer"},
        {31, "session_response", "SessionResponse"},
        {32, "session_close", "SessionClose"},
        {40, "help_request", "HelpRequest"},
        {41, "help_request_ack", "HelpRequestAck"},
        {42, "help_update", "HelpUpdate"},
        {43, "help_update_ack", "HelpUpdateAck"},
        {44, "help_reply", "HelpReply"},
        {45, "help_reply_ack", "HelpReplyAck"},
        {50, "agent_command", "AgentCommand"},
        {51, "command_result", "CommandResult"},
        {90, "error_notice", "ErrorNotice"},
        {91, "going_away", "GoingAway"}}},
      {"Hello",
       {{1, "protocol_major", "uint32"},
        {2, "protocol_minor", "uint32"},
        {3, "agent_version", "string"},
        {4, "os", "OsInfo"},
        {5, "capabilities", "repeated string"},
        {6, "local_floor", "LocalFloor"},
        {7, "inventory_sha256", "bytes"},
        {8, "policy_revision", "uint64"},
        {9, "key_storage", "KeyStorage"}}},
      {"HelloAck",
       {{1, "server_time", "Timestamp"},
        {2, "protocol_minor", "uint32"},
        {3, "state", "AgentState"},
        {4, "heartbeat_interval_seconds", "uint32"},
        {5, "device", "DeviceLabel"},
        {6, "inventory_requested", "bool"},
        {7, "cert_renewal_required", "bool"}}},
      {"Heartbeat",
       {{1, "seq", "uint64"}, {2, "active_sessions", "uint32"}, {3, "uptime_seconds", "uint64"}}},
      {"LocalFloor",
       {{1, "disable_remote_desktop", "bool"},
        {2, "require_consent", "bool"},
        {3, "disable_terminal", "bool"},
        {4, "disable_file_transfer", "bool"},
        {5, "disable_shutdown", "bool"},
        {6, "disable_reboot", "bool"},
        {7, "disable_clipboard", "bool"},
        {8, "allow_unattended", "bool"}}},
      {"Inventory",
       {{1, "system", "SystemInfo"},
        {2, "os", "OsInventory"},
        {3, "cpu", "CpuInfo"},
        {4, "memory_total_bytes", "uint64"},
        {5, "disks", "repeated Disk"},
        {6, "network_interfaces", "repeated NetworkInterface"},
        {7, "primary_ip", "string"},
        {8, "logged_on_user", "string"},
        {9, "security", "SecurityStatus"},
        {10, "software", "repeated SoftwareItem"},
        {11, "windows_updates", "WindowsUpdates"},
        {12, "software_updates", "SoftwareUpdates"}}},
      {"PendingUpdate",
       {{1, "title", "string"},
        {2, "kb", "string"},
        {3, "severity", "string"},
        {4, "security", "bool"},
        {5, "published_at", "Timestamp"},
        {6, "size_bytes", "uint64"},
        {7, "reboot_required", "bool"}}},
      {"SessionOffer",
       {{1, "session_id", "string"},
        {2, "technician_name", "string"},
        {3, "capabilities", "repeated string"},
        {4, "consent_required", "bool"},
        {5, "consent_timeout_seconds", "uint32"},
        {6, "expires_at", "Timestamp"},
        {7, "stream_token", "string"},
        {8, "stun_urls", "repeated string"},
        {9, "reconnect_session_id", "string"}}},
      {"HelpUpdate",
       {{1, "message_id", "string"},
        {2, "request_id", "string"},
        {3, "reference", "string"},
        {4, "ticket", "string"},
        {5, "kind", "HelpUpdateKind"},
        {6, "title", "string"},
        {7, "text", "string"},
        {8, "author", "string"},
        {9, "status", "string"},
        {10, "created_at", "Timestamp"},
        {11, "windows_user", "string"},
        {12, "validation", "HelpValidation"}}},
      {"CommandResult",
       {{1, "command_id", "string"},
        {2, "status", "CommandStatus"},
        {3, "exit_code", "int32"},
        {4, "output", "string"},
        {5, "output_truncated", "bool"},
        {6, "error", "string"}}},
      {"InventoryRequest", {}},
  };
  return *table;
}

TEST(Schema, FieldNumbersAndTypesMatchTheProtocolTables) {
  for (const auto& [message, rows] : fieldTable()) {
    SCOPED_TRACE(message);
    const Descriptor* desc = schemaFile().FindMessageTypeByName(message);
    ASSERT_NE(desc, nullptr);
    // The field count turns the row lookups into an exact match. Rows are found by name, so
    // without it an extra field in the schema would go unnoticed. For InventoryRequest, whose row
    // list is empty, this is the check that does the work.
    EXPECT_EQ(desc->field_count(), static_cast<int>(rows.size()));
    for (const FieldRow& row : rows) {
      const FieldDescriptor* f = desc->FindFieldByName(row.name);
      // Fatal because the following lines dereference the descriptor. A renamed field therefore
      // ends the test here, with the row's name in the output.
      ASSERT_NE(f, nullptr) << row.name;
      EXPECT_EQ(f->number(), row.number) << row.name;
      EXPECT_EQ(typeOf(*f), row.type) << row.name;
    }
  }
  // Every body member sits in the one oneof, and nothing else does.
  const Descriptor& env = *Envelope::descriptor();
  ASSERT_EQ(env.real_oneof_decl_count(), 1);
  EXPECT_EQ(env.oneof_decl(0)->name(), "body");
  // The three fields outside the oneof are message_id, correlation_id and sent_at. With the 22
  // rows listed for Envelope, that leaves 19 body members.
  EXPECT_EQ(env.oneof_decl(0)->field_count(), env.field_count() - 3);
  for (int i = 0; i < env.field_count(); ++i) {
    // Numbers below 10 belong to the envelope's own fields and numbers from 10 up to the body. A
    // new body member with a number under 10, or a new header field numbered 10 or more, fails
    // this equality.
    EXPECT_EQ(env.field(i)->containing_oneof() != nullptr, env.field(i)->number() >= 10)
        << env.field(i)->name();
  }
}

// --- Enums -------------------------------------------------------------------------------------

TEST(Enums, ValuesMatchTheProtocolTables) {
  // Values are listed in declaration order, because the loop below compares them by position. The
  // outer map is keyed by enum name, so the order of the enums themselves does not matter here.
  const std::map<std::string, std::vector<std::pair<std::string, int>>> table = {
      {"KeyStorage",
       {{"KEY_STORAGE_UNSPECIFIED", 0}, {"KEY_STORAGE_TPM", 1}, {"KEY_STORAGE_SOFTWARE_KSP", 2}}},
      {"AgentState",
       {{"AGENT_STATE_UNSPECIFIED", 0},
        {"AGENT_STATE_ACTIVE", 1},
        {"AGENT_STATE_PENDING_APPROVAL", 2}}},
      {"AntivirusState",
       {{"ANTIVIRUS_STATE_UNSPECIFIED", 0},
        {"ANTIVIRUS_STATE_ON", 1},
        {"ANTIVIRUS_STATE_OFF", 2},
        {"ANTIVIRUS_STATE_SNOOZED", 3},
        {"ANTIVIRUS_STATE_EXPIRED", 4}}},
      {"SessionDecision",
       {{"SESSION_DECISION_UNSPECIFIED", 0},
        {"SESSION_DECISION_ACCEPTED", 1},
        {"SESSION_DECISION_DECLINED", 2},
        {"SESSION_DECISION_CONSENT_TIMEOUT", 3},
        {"SESSION_DECISION_NO_INTERACTIVE_USER", 4},
        {"SESSION_DECISION_LOCAL_POLICY", 5},
        {"SESSION_DECISION_BUSY", 6},
        {"SESSION_DECISION_HELPER_FAILED", 7}}},
      {"HelpUrgency",
       {{"HELP_URGENCY_UNSPECIFIED", 0},
        {"HELP_URGENCY_BLOCKED", 1},
        {"HELP_URGENCY_HINDERED", 2},
        {"HELP_URGENCY_QUESTION", 3}}},
      {"HelpUpdateKind",
       {{"HELP_UPDATE_KIND_UNSPECIFIED", 0},
        {"HELP_UPDATE_KIND_CLAIMED", 1},
        {"HELP_UPDATE_KIND_MODE", 2},
        {"HELP_UPDATE_KIND_MESSAGE", 3},
        {"HELP_UPDATE_KIND_STATUS", 4},
        {"HELP_UPDATE_KIND_RESOLVED", 5},
        {"HELP_UPDATE_KIND_VALIDATE", 6}}},
      {"CommandStatus",
       {{"COMMAND_STATUS_UNSPECIFIED", 0},
        {"COMMAND_STATUS_ACKNOWLEDGED", 1},
        {"COMMAND_STATUS_SUCCEEDED", 2},
        {"COMMAND_STATUS_FAILED", 3},
        {"COMMAND_STATUS_REJECTED", 4}}},
      {"ErrorCode",
       {{"ERROR_CODE_UNSPECIFIED", 0},
        {"ERROR_CODE_INVALID_MESSAGE", 1},
        {"ERROR_CODE_UNSUPPORTED", 2},
        {"ERROR_CODE_RATE_LIMITED", 3},
        {"ERROR_CODE_INTERNAL", 4}}},
  };
  // Equal counts plus a successful lookup of every table name mean that no enum in the schema can
  // be left out of the table.
  ASSERT_EQ(schemaFile().enum_type_count(), static_cast<int>(table.size()));
  for (const auto& [name, values] : table) {
    SCOPED_TRACE(name);
    const auto* desc = schemaFile().FindEnumTypeByName(name);
    ASSERT_NE(desc, nullptr);
    // Must stop the test on a mismatch, since the loop indexes the table's values with positions
    // taken from the descriptor and would read past the end if the schema had more.
    ASSERT_EQ(desc->value_count(), static_cast<int>(values.size()));
    for (int i = 0; i < desc->value_count(); ++i) {
      EXPECT_EQ(desc->value(i)->name(), values[i].first);
      EXPECT_EQ(desc->value(i)->number(), values[i].second);
      // Goes from number back to name, which checks the lookup helper against the same table as
      // the descriptor itself.
      EXPECT_EQ(EnumValueName(*desc, values[i].second), values[i].first);
    }
  }
}

// Numbers with no name in the schema print as plain decimal, including negative ones. Proto3 enums
// are open, so such values can really arrive from a peer built with a newer schema, and printing
// them must still work.
TEST(Enums, PrintByNameOrAsTheirNumber) {
  EXPECT_EQ(String(ERROR_CODE_RATE_LIMITED), "ERROR_CODE_RATE_LIMITED");
  EXPECT_EQ(String(COMMAND_STATUS_UNSPECIFIED), "COMMAND_STATUS_UNSPECIFIED");
  EXPECT_EQ(String(HELP_UPDATE_KIND_VALIDATE), "HELP_UPDATE_KIND_VALIDATE");
  EXPECT_EQ(String(static_cast<ErrorCode>(42)), "42");
  EXPECT_EQ(String(static_cast<CommandStatus>(-3)), "-3");

  EXPECT_EQ(fmt::format("{}", COMMAND_STATUS_SUCCEEDED), "COMMAND_STATUS_SUCCEEDED");
  EXPECT_EQ(fmt::format("{}", static_cast<HelpUpdateKind>(7)), "7");
  // A width is a minimum, so the 15-character name is printed whole with no padding. The unlisted
  // value 9 below is shorter than its width of 4 and gets three spaces, which shows that the
  // format spec also applies to the numeric fallback.
  EXPECT_EQ(fmt::format("[{:>8}]", KEY_STORAGE_TPM), "[KEY_STORAGE_TPM]");
  EXPECT_EQ(fmt::format("[{:>4}]", static_cast<KeyStorage>(9)), "[   9]");
}

TEST(Enums, AnUnlistedNumberSurvivesDecoding) {
  // CommandResult { status: 9 } inside an Envelope (member 51).
  auto env = Decode<Envelope>(std::string("\x9a\x03\x02\x10\x09", 5));
  ASSERT_TRUE(env) << env.error().message();
  ASSERT_EQ(env->body_case(), Envelope::kCommandResult);
  EXPECT_EQ(static_cast<int>(env->command_result().status()), 9);
  EXPECT_EQ(String(env->command_result().status()), "9");
  // and is sent back unchanged
  auto again = Encode(*env);
  ASSERT_TRUE(again);
  EXPECT_EQ(hex(*again), "9a 03 02 10 09");
}

// --- Binary encoding ---------------------------------------------------------------------------

google::protobuf::Timestamp at(int64_t seconds, int32_t nanos = 0) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

// A named way to fill one body member. EveryBodyRoundTrips compares the name with the schema name
// of the member that fill selected, so it must be spelled exactly as in the schema.
struct BodyCase {
  std::string name;
  std::function<void(Envelope&)> fill;
};

// One sample for each member of the body oneof; a member added to the schema without a sample here
// fails the coverage check in EveryBodyRoundTrips. Calling a mutable_ accessor is enough to select
// a member, which is how inventory_request gets chosen although nothing is set in it. Repeated
// calls to the same accessor return the same sub-message, so the fields accumulate.
std::vector<BodyCase> everyBody() {
  return {
      {"hello",
       [](Envelope& e) {
         Hello& h = *e.mutable_hello();
         h.set_protocol_major(1);
         h.set_agent_version("0.3.21");
         h.mutable_os()->set_family("WINDOWS");
         h.mutable_os()->set_arch("amd64");
         h.add_capabilities("inventory.windows.v1");
         h.add_capabilities("software.manage.v1");
         h.mutable_local_floor()->set_require_consent(true);
         // 32 bytes is the length of a SHA-256 digest. The field has type bytes, so its content
         // need not be text.
         h.set_inventory_sha256(std::string(32, '\x7f'));
         h.set_key_storage(KEY_STORAGE_SOFTWARE_KSP);
       }},
      {"hello_ack",
       [](Envelope& e) {
         HelloAck& a = *e.mutable_hello_ack();
         *a.mutable_server_time() = at(1714979289);
         a.set_state(AGENT_STATE_PENDING_APPROVAL);
         a.set_heartbeat_interval_seconds(45);
         a.mutable_device()->set_display_name("Poste d'accueil");
         a.set_inventory_requested(true);
       }},
      {"heartbeat",
       [](Envelope& e) {
         e.mutable_heartbeat()->set_seq(7);
         e.mutable_heartbeat()->set_uptime_seconds(86400);
       }},
      {"heartbeat_ack", [](Envelope& e) { e.mutable_heartbeat_ack()->set_update_available(true); }},
      {"inventory_report",
       [](Envelope& e) {
         InventoryReport& r = *e.mutable_inventory_report();
         r.set_schema_version(1);
         r.set_sha256(std::string(32, '\x01'));
         r.mutable_inventory()->mutable_system()->set_hostname("PC-COMPTA-02");
         // The sub-messages are created on the way down by the mutable_ calls, so the round trip
         // covers three levels of nesting as well as a repeated message.
         r.mutable_inventory()->add_disks()->set_mount_point("C:\\");
       }},
      {"inventory_request", [](Envelope& e) { e.mutable_inventory_request(); }},
      {"session_offer",
       [](Envelope& e) {
         SessionOffer& o = *e.mutable_session_offer();
         o.set_session_id("s-1");
         o.set_technician_name("Élodie");
         o.set_consent_required(true);
         o.set_consent_timeout_seconds(30);
         o.add_stun_urls("stun:127.0.0.1:3478");
       }},
      {"session_response",
       [](Envelope& e) {
         e.mutable_session_response()->set_session_id("s-1");
         e.mutable_session_response()->set_decision(SESSION_DECISION_CONSENT_TIMEOUT);
       }},
      {"session_close",
       [](Envelope& e) {
         e.mutable_session_close()->set_session_id("s-1");
         e.mutable_session_close()->set_reason("user_stopped");
       }},
      {"help_request",
       [](Envelope& e) {
         HelpRequest& r = *e.mutable_help_request();
         r.set_request_id("r-1");
         r.set_first_name("Zoé");
         r.set_urgency(HELP_URGENCY_BLOCKED);
         r.set_description("L'imprimante ne répond plus.");
         *r.mutable_created_at() = at(1714979289, 123456789);
       }},
      {"help_request_ack",
       [](Envelope& e) {
         e.mutable_help_request_ack()->set_request_id("r-1");
         e.mutable_help_request_ack()->set_accepted(true);
         e.mutable_help_request_ack()->set_reference("T-0042");
       }},
      {"help_update",
       [](Envelope& e) {
         HelpUpdate& u = *e.mutable_help_update();
         u.set_message_id("u-1");
         u.set_kind(HELP_UPDATE_KIND_VALIDATE);
         u.mutable_validation()->set_id("v-1");
         u.mutable_validation()->set_minutes(25);
       }},
      {"help_update_ack", [](Envelope& e) { e.mutable_help_update_ack()->set_message_id("u-1"); }},
      {"help_reply",
       [](Envelope& e) {
         e.mutable_help_reply()->set_reply_id("p-1");
         e.mutable_help_reply()->set_rating(5);
         e.mutable_help_reply()->set_validate_id("v-1");
       }},
      {"help_reply_ack",
       [](Envelope& e) {
         e.mutable_help_reply_ack()->set_reply_id("p-1");
         e.mutable_help_reply_ack()->set_message("Merci !");
       }},
      {"agent_command",
       [](Envelope& e) {
         AgentCommand& c = *e.mutable_agent_command();
         c.set_command_id("c-1");
         c.set_type("script");
         c.set_params_json(R"({"shell":"powershell","script":"Get-Date"})");
         *c.mutable_expires_at() = at(1714979289 + 600);
       }},
      {"command_result",
       [](Envelope& e) {
         CommandResult& r = *e.mutable_command_result();
         r.set_command_id("c-1");
         r.set_status(COMMAND_STATUS_REJECTED);
         // A negative value exercises the sign-extended int32 encoding, whose exact bytes are
         // checked in EncodesToTheExpectedBytes.
         r.set_exit_code(-1);
         r.set_error("Commande refusée sur ce poste (réglage local).");
       }},
      {"error_notice",
       [](Envelope& e) {
         e.mutable_error_notice()->set_code(ERROR_CODE_RATE_LIMITED);
         e.mutable_error_notice()->set_message("slow down");
       }},
      {"going_away", [](Envelope& e) { e.mutable_going_away()->set_retry_after_seconds(30); }},
  };
}

// Sends each sample through Encode and Decode and expects an equal message back, with the same
// body member selected and the header fields intact. It compares messages rather than bytes, so
// the fixed byte strings in the next test are what catch an error that encoder and decoder share.
TEST(Envelope, EveryBodyRoundTrips) {
  std::set<int> covered;
  for (const BodyCase& c : everyBody()) {
    SCOPED_TRACE(c.name);
    Envelope sent;
    sent.set_message_id("3f1c2a9e-8d4b-4c3a-9f5e-1b2c3d4e5f60");
    *sent.mutable_sent_at() = at(1714979289, 500000000);
    c.fill(sent);
    // The generated case value of a oneof equals the field number of the selected member, which
    // makes this lookup possible. If a fill function selected no body, the case would be 0, no
    // field would be found and the assertion below would stop the test.
    const FieldDescriptor* member = Envelope::descriptor()->FindFieldByNumber(sent.body_case());
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->name(), c.name);
    // A set of numbers, so two samples for the same member count once and cannot hide a member
    // that has none.
    covered.insert(member->number());

    auto bytes = Encode(sent);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto received = Decode<Envelope>(*bytes);
    ASSERT_TRUE(received) << received.error().message();
    EXPECT_EQ(received->body_case(), sent.body_case());
    // Field-by-field equality that also looks at presence, so a sub-message that is present but
    // empty differs from one that is absent. Both messages are printed on failure.
    EXPECT_TRUE(MessageDifferencer::Equals(*received, sent)) << received->DebugString() << "\nvs\n"
                                                             << sent.DebugString();
    // Never set on the sending side, so it must come back as the empty default.
    EXPECT_TRUE(received->correlation_id().empty());
  }
  EXPECT_EQ(static_cast<int>(covered.size()), Envelope::descriptor()->oneof_decl(0)->field_count());
}

// Protobuf bytes worked out by hand from the field numbers and wire types: an independent check
// of the schema and of what reaches the wire (zero scalars left out, negative int32 as ten bytes).
TEST(Envelope, EncodesToTheExpectedBytes) {
  // The expected bytes are written in the format that hex produces: lower case, with single
  // spaces. An envelope with nothing set encodes to no bytes at all, hence the empty string in the
  // first case.
  struct Case {
    std::string name;
    std::function<void(Envelope&)> fill;
    std::string bytes;
  } cases[] = {
      {"empty", [](Envelope&) {}, ""},
      {"heartbeat",
       [](Envelope& e) {
         e.set_message_id("m1");             // 1: 0a len
         *e.mutable_sent_at() = at(1, 2);    // 3: 1a len { 1: 08, 2: 10 }
         e.mutable_heartbeat()->set_seq(1);  // 12: 62 len { 1: 08 }
         e.mutable_heartbeat()->set_active_sessions(0);
         // 300 is split into groups of seven bits, lowest first: 0x2c with the continuation bit
         // gives ac, then 02. The heartbeat body is 08 01 18 ac 02, five bytes, which is the
         // length after tag 62; active_sessions takes no space because it is zero.
         e.mutable_heartbeat()->set_uptime_seconds(300);  // { 3: 18 ac 02 }
       },
       "0a 02 6d 31 1a 04 08 01 10 02 62 05 08 01 18 ac 02"},
      {"inventory request: the tag and a zero length",
       [](Envelope& e) { e.mutable_inventory_request(); }, "aa 01 00"},
      {"hello without its zero scalars",
       [](Envelope& e) {
         Hello& h = *e.mutable_hello();                        // 10: 52 len
         h.set_protocol_major(1);                              // 1: 08 01
         h.set_protocol_minor(0);                              // never written
         h.set_agent_version("0.3.21");                        // 3: 1a 06 ...
         h.add_capabilities("a");                              // 5: 2a 01 61
         h.add_capabilities("b");                              // 5: 2a 01 62
         // This sub-message adds four bytes: its tag, its length and the pair 40 01. The hello
         // body adds up to 2 + 8 + 3 + 3 + 4 + 2 = 22 bytes, the 16 in hex that follows tag 52.
         h.mutable_local_floor()->set_allow_unattended(true);  // 6: 32 02 { 8: 40 01 }
         h.set_policy_revision(0);                             // never written
         h.set_key_storage(KEY_STORAGE_TPM);                   // 9: 48 01
       },
       "52 16 08 01 1a 06 30 2e 33 2e 32 31 2a 01 61 2a 01 62 32 02 40 01 48 01"},
      {"command result with a negative exit code",
       [](Envelope& e) {
         CommandResult& r = *e.mutable_command_result();  // 51: 9a 03 len
         r.set_command_id("c");                           // 1: 0a 01 63
         r.set_status(COMMAND_STATUS_FAILED);             // 2: 10 03
         // An int32 is widened to 64 bits before it is written as a varint, so -1 becomes 64
         // one-bits: nine groups of seven as ff and a last byte 01. The length 10 in hex is 16
         // bytes: 3 for the id, 2 for the status and 11 for this field.
         r.set_exit_code(-1);                             // 3: 18 + ten-byte varint
       },
       "9a 03 10 0a 01 63 10 03 18 ff ff ff ff ff ff ff ff ff 01"},
      {"inventory report",
       [](Envelope& e) {
         e.mutable_inventory_report()->set_schema_version(1);   // 20: a2 01 len { 1: 08 01 }
         e.mutable_inventory_report()->set_sha256("\xab\xcd");  // { 3: 1a 02 ab cd }
       },
       "a2 01 06 08 01 1a 02 ab cd"},
      {"going away", [](Envelope& e) { e.mutable_going_away()->set_retry_after_seconds(30); },
       "da 05 02 08 1e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope env;
    c.fill(env);
    auto bytes = Encode(env);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(hex(*bytes), c.bytes);
    // The deterministic encoder must agree with the plain one on these messages, so it may not
    // change field order or bring back the zero values that are left out.
    auto deterministic = EncodeDeterministic(env);
    ASSERT_TRUE(deterministic);
    EXPECT_EQ(hex(*deterministic), c.bytes);
  }
}

// Covers a peer that sends a body this schema does not know. Decoding succeeds, so a receiver has
// to handle BODY_NOT_SET instead of counting on a decode error.
TEST(Decode, AnUnknownBodyMemberIsKeptAsideAndLeavesNoBody) {
  // message_id "m1", then member 60 (not in the schema) holding { 1: 1 }.
  const std::string wire("\x0a\x02m1\xe2\x03\x02\x08\x01", 9);
  auto env = Decode<Envelope>(wire);
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(env->body_case(), Envelope::BODY_NOT_SET);
  EXPECT_EQ(env->message_id(), "m1");
  // Member 60 is kept whole as one unknown field, tag 60 * 8 + 2 = 482, written e2 03. It is
  // written back after the known fields, which is where it stood in the input, so the encoding
  // below matches byte for byte.
  EXPECT_EQ(env->GetReflection()->GetUnknownFields(*env).field_count(), 1);
  auto again = Encode(*env);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, wire);

  // Zero bytes are a valid protobuf message with every field at its default, so empty input is not
  // an error.
  auto empty = Decode<Envelope>("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body_case(), Envelope::BODY_NOT_SET);
}

// Concatenating two encoded messages is the same as merging them, and setting a oneof member
// clears the one set before. Both orders are tried so that the result is shown to follow wire
// position and not field number.
TEST(Decode, TheLastBodyMemberOnTheWireWins) {
  const std::string heartbeat("\x62\x02\x08\x05", 4);      // heartbeat { seq: 5 }
  const std::string goingAway("\xda\x05\x02\x08\x1e", 5);  // going_away { retry_after: 30 }

  auto env = Decode<Envelope>(heartbeat + goingAway);
  ASSERT_TRUE(env);
  ASSERT_EQ(env->body_case(), Envelope::kGoingAway);
  EXPECT_EQ(env->going_away().retry_after_seconds(), 30u);
  EXPECT_FALSE(env->has_heartbeat());

  env = Decode<Envelope>(goingAway + heartbeat);
  ASSERT_TRUE(env);
  ASSERT_EQ(env->body_case(), Envelope::kHeartbeat);
  EXPECT_EQ(env->heartbeat().seq(), 5u);
}

TEST(Decode, RefusesInvalidBytesAndClearsTheMessage) {
  // Explicit lengths keep the zero bytes: without one, 00 01 would shrink to an empty string,
  // which decodes successfully. The first literal is split because \x05ab would be read as a
  // single hex escape. The tag byte 0f means field 1 with wire type 7, which protobuf does not
  // define, and c3 28 is a two-byte UTF-8 lead with no continuation byte after it.
  const std::pair<std::string, std::string> cases[] = {
      {"length past the end", std::string("\x0a\x05"
                                          "ab",
                                          4)},
      {"truncated varint", std::string("\x08\x80", 2)},
      {"wire type 7", std::string("\x0f\x00", 2)},
      {"field number 0", std::string("\x00\x01", 2)},
      {"nested length past the end", std::string("\x62\x03\x08\x01", 4)},
      {"invalid UTF-8 in a string", std::string("\x0a\x02\xc3\x28", 4)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Envelope env;
    // Content from before the call, so that the check below can tell a cleared message from one
    // the decoder left as it was.
    env.set_message_id("left over");
    base::Error err = Decode(bytes, env);
    // An Error is true when something went wrong, the opposite of the result returned by
    // Decode<Envelope>, which is true on success. Mixing up the two overloads inverts a check.
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("velisto.agent.v1.Envelope"), std::string::npos);
    EXPECT_TRUE(env.message_id().empty());
    EXPECT_FALSE(Decode<Envelope>(bytes));
  }
}

// Getters on an absent sub-message return a shared default instance, so chained reads need no
// presence checks and do not create anything. That is why has_hello is still false after hello()
// has been read.
TEST(Access, AbsentSubMessagesReadAsZeroValues) {
  Envelope env;  // no body at all
  EXPECT_EQ(env.hello_ack().device().display_name(), "");
  EXPECT_EQ(env.hello_ack().state(), AGENT_STATE_UNSPECIFIED);
  EXPECT_FALSE(env.hello().local_floor().allow_unattended());
  EXPECT_EQ(env.help_update().validation().minutes(), 0u);
  EXPECT_EQ(env.agent_command().expires_at().seconds(), 0);
  EXPECT_FALSE(env.has_hello());

  // A null pointer reads as false, the same as a floor where the field was never set, so
  // unattended access is reported only when it was set to true.
  EXPECT_FALSE(GetAllowUnattended(nullptr));
  LocalFloor floor;
  EXPECT_FALSE(GetAllowUnattended(&floor));
  floor.set_allow_unattended(true);
  EXPECT_TRUE(GetAllowUnattended(&floor));
}

// Feeds malformed text into strings at different depths and expects the plain, deterministic and
// JSON encoders alike to refuse it. An invalid string is therefore stopped at the sender and not
// first noticed by the peer's decoder.
TEST(Encode, RefusesInvalidUTF8InAnyStringButNotInBytes) {
  const std::string bad("\xc3\x28", 2);
  using Make = std::function<std::unique_ptr<google::protobuf::Message>()>;
  // Turns a function that fills an Envelope into a factory for a generic Message, so that envelope
  // cases and the Struct case fit one table. The inner lambda copies fill because the parameter is
  // gone by the time the factory runs. The fill functions may hold a reference to bad, which
  // outlives the loop.
  auto envelope = [](std::function<void(Envelope&)> fill) -> Make {
    return [fill] {
      auto env = std::make_unique<Envelope>();
      fill(*env);
      return env;
    };
  };
  // The byte sequences break different UTF-8 rules: c0 af spells "/" in two bytes instead of one,
  // ed a0 80 is U+D800, f4 90 80 80 is U+110000, one past the end of the range, and e2 82 lacks
  // the third byte its lead announces.
  const std::pair<std::string, Make> cases[] = {
      {"top-level string", envelope([&](Envelope& e) { e.set_message_id(bad); })},
      {"string in a repeated sub-message", envelope([&](Envelope& e) {
         auto* inv = e.mutable_inventory_report()->mutable_inventory();
         inv->add_software()->set_name("ok");
         inv->add_software()->set_name("Logiciel " + bad);
       })},
      {"repeated string", envelope([&](Envelope& e) {
         e.mutable_hello()->add_capabilities("agent.commands.v1");
         e.mutable_hello()->add_capabilities(bad);
       })},
      {"overlong form", envelope([](Envelope& e) {
         e.mutable_help_request()->set_description(std::string("\xc0\xaf", 2));
       })},
      {"surrogate", envelope([](Envelope& e) {
         e.mutable_help_request()->set_description(std::string("\xed\xa0\x80", 3));
       })},
      {"above U+10FFFF", envelope([](Envelope& e) {
         e.mutable_help_reply()->set_text(std::string("\xf4\x90\x80\x80", 4));
       })},
      {"truncated sequence", envelope([](Envelope& e) {
         e.mutable_session_close()->set_reason(std::string("fin\xe2\x82", 5));
       })},
      {"map key",
       [&]() -> std::unique_ptr<google::protobuf::Message> {
         // Struct holds a map with string keys, so the invalid text can sit in a key instead of a
         // value. It also shows that the encoders accept messages from outside this schema.
         auto st = std::make_unique<google::protobuf::Struct>();
         (*st->mutable_fields())[bad].set_number_value(1);
         return st;
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    auto msg = make();
    auto bytes = Encode(*msg);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message().find("invalid UTF-8"), std::string::npos);
    EXPECT_FALSE(EncodeDeterministic(*msg));
    EXPECT_FALSE(EncodeJSON(*msg));
  }

  Envelope ok;
  // These bytes are not valid UTF-8, but the field has type bytes and must pass. The explicit
  // length keeps the zero in the middle. The string set next contains a two-byte and a four-byte
  // character, so valid non-ASCII text is shown to pass too.
  ok.mutable_hello()->set_inventory_sha256(std::string("\xff\xfe\x00\xc3", 4));
  ok.mutable_hello()->set_agent_version("accentué \xf0\x9f\x99\x82");
  EXPECT_TRUE(Encode(ok));
}

// --- Deterministic encoding --------------------------------------------------------------------

Inventory sampleInventory() {
  // Builds the same content from constants on each call, so two calls give equal but separate
  // objects. It fills nested and repeated parts so that the byte comparison covers more than flat
  // scalars.
  Inventory inv;
  inv.mutable_system()->set_hostname("PC-ACCUEIL");
  inv.mutable_system()->set_manufacturer("Fabricant");
  inv.mutable_os()->set_build("22631");
  *inv.mutable_os()->mutable_last_boot_at() = at(1714900000);
  inv.mutable_cpu()->set_logical_processors(8);
  inv.set_memory_total_bytes(17179869184ULL);
  for (const char* mount : {"C:\\", "D:\\"}) {
    Disk* d = inv.add_disks();
    d->set_mount_point(mount);
    d->set_file_system("NTFS");
    // Shifting by 30 multiplies by 1 GiB, so this is 549755813888 bytes. The ULL suffix is needed
    // because the result does not fit in a 32-bit int.
    d->set_size_bytes(512ULL << 30);
    d->set_free_bytes(100ULL << 30);
  }
  NetworkInterface* nic = inv.add_network_interfaces();
  nic->set_name("Ethernet");
  nic->add_ipv4("192.168.1.20");
  nic->add_ipv6("fe80::1");
  inv.set_primary_ip("192.168.1.20");
  inv.mutable_security()->add_antivirus()->set_state(ANTIVIRUS_STATE_ON);
  inv.add_software()->set_name("Suite bureautique");
  inv.mutable_windows_updates()->add_pending()->set_kb("KB5034441");
  inv.mutable_software_updates()->add_available()->set_package_id("Editeur.Outil");
  return inv;
}

// Equal content must give identical bytes, which is what makes a digest or a comparison of the
// encoded form meaningful. The last check is the reverse: a small change in content has to show in
// the bytes.
TEST(Deterministic, EqualInventoriesGiveEqualBytes) {
  auto a = EncodeDeterministic(sampleInventory());
  auto b = EncodeDeterministic(sampleInventory());
  // Both results are dereferenced below, so a failed encoding has to stop the test here.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->empty());

  // Decoding and encoding again changes nothing either.
  auto decoded = Decode<Inventory>(*a);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*EncodeDeterministic(*decoded), *a);

  Inventory changed = sampleInventory();
  // Index 1 is the D: disk, whose free space drops from 100 to 99 GiB while everything else stays
  // equal.
  changed.mutable_disks(1)->set_free_bytes(99ULL << 30);
  EXPECT_NE(*EncodeDeterministic(changed), *a);
}

TEST(Deterministic, MapEntriesAreEncodedInKeyOrderWhateverTheInsertionOrder) {
  google::protobuf::Struct forward, backward;
  // Both maps end up with the same 64 pairs, one filled from 0 up to 63 and the other from 63 down
  // to 0. A protobuf map has no defined iteration order, so without sorting, the encoding could
  // depend on how the map was built. The keys are strings, so they sort as text: clé-10 comes
  // before clé-2.
  for (int i = 0; i < 64; ++i) {
    (*forward.mutable_fields())[fmt::format("clé-{}", i)].set_number_value(i);
    (*backward.mutable_fields())[fmt::format("clé-{}", 63 - i)].set_number_value(63 - i);
  }
  auto a = EncodeDeterministic(forward);
  auto b = EncodeDeterministic(backward);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);

  // And the same bytes after a trip through the decoder, whose map is filled in wire order.
  auto decoded = Decode<google::protobuf::Struct>(*b);
  ASSERT_TRUE(decoded);
  // Map entries are compared by key here, so this checks the decoded content apart from its order,
  // while the next line checks the bytes.
  EXPECT_TRUE(MessageDifferencer::Equals(*decoded, forward));
  EXPECT_EQ(*EncodeDeterministic(*decoded), *a);
}

// --- JSON --------------------------------------------------------------------------------------

WindowsUpdates sampleScan() {
  // Shared by the JSON tests. It has one pending update and a checked_at time with half a second
  // in it, and it leaves severity unset so that the omission of empty fields can be seen in the
  // output.
  WindowsUpdates scan;
  *scan.mutable_checked_at() = at(1714979289, 500000000);
  PendingUpdate* u = scan.add_pending();
  u->set_title("Mise à jour cumulative");
  u->set_kb("KB5034441");
  u->set_security(true);
  *u->mutable_published_at() = at(1712620800);
  u->set_size_bytes(123456789);
  u->set_reboot_required(true);
  return scan;
}

TEST(Json, EncodesTheCanonicalCompactForm) {
  auto json = EncodeJSON(sampleScan());
  ASSERT_TRUE(json) << json.error().message();
  // Shows the protobuf JSON mapping at work: camel-case names, no whitespace, unset fields left
  // out, and text kept as UTF-8 without escapes. The 64-bit size is a quoted string, because many
  // JSON readers hold numbers as doubles and lose precision above 2^53. Half a second prints as
  // .500, and a whole second has no fraction.
  EXPECT_EQ(
      *json,
      R"({"checkedAt":"2024-05-06T07:08:09.500Z","pending":[{"title":"Mise à jour cumulative",)"
      R"("kb":"KB5034441","security":true,"publishedAt":"2024-04-09T00:00:00Z",)"
      R"("sizeBytes":"123456789","rebootRequired":true}]})");

  SoftwareUpdates sw;
  sw.add_available()->set_package_id("Editeur.Outil");
  EXPECT_EQ(*EncodeJSON(sw), R"({"available":[{"packageId":"Editeur.Outil"}]})");
  EXPECT_EQ(*EncodeJSON(SoftwareUpdates()), "{}");

  AntivirusProduct av;
  // An enum number without a name is written as a bare number, so the value is not lost, while
  // listed values are written by name.
  av.set_state(static_cast<AntivirusState>(12));
  EXPECT_EQ(*EncodeJSON(av), R"({"state":12})");
  av.set_state(ANTIVIRUS_STATE_SNOOZED);
  EXPECT_EQ(*EncodeJSON(av), R"({"state":"ANTIVIRUS_STATE_SNOOZED"})");
}

TEST(Json, DecodesWhatItEncodes) {
  const WindowsUpdates scan = sampleScan();
  // The encoder's result is dereferenced without a check, since JSONs
  // EncodesTheCanonicalCompactForm already covers the same sample.
  auto decoded = DecodeJSON<WindowsUpdates>(*EncodeJSON(scan));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE(MessageDifferencer::Equals(*decoded, scan));

  // Written by hand, with whitespace, original field names and a number for a 64-bit field.
  auto sw = DecodeJSON<SoftwareUpdates>(R"({
    "checkedAt": "2024-05-06T09:08:09+02:00",
    "available": [{"name": "Outil", "package_id": "Editeur.Outil", "version": "1.0",
                   "available": "1.1"}],
    "error": ""
  })");
  ASSERT_TRUE(sw) << sw.error().message();
  EXPECT_EQ(sw->checked_at().seconds(), 1714979289);
  ASSERT_EQ(sw->available_size(), 1);
  EXPECT_EQ(sw->available(0).package_id(), "Editeur.Outil");
  EXPECT_EQ(sw->available(0).available(), "1.1");

  // An unquoted number is accepted for a 64-bit field, although the encoder writes such fields as
  // strings.
  auto pending = DecodeJSON<PendingUpdate>(R"({"sizeBytes": 42})");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size_bytes(), 42u);
}

// JSON input is held to a stricter rule than binary: an unknown member is an error at whatever
// depth it appears, whereas the binary decoder keeps unknown fields and succeeds. A sender that
// adds a JSON member therefore needs the receiver's schema updated first.
TEST(Json, RefusesUnknownMembersAndMalformedInput) {
  const std::pair<std::string, std::string> cases[] = {
      {"unknown member", R"({"checkedAt":"2024-05-06T07:08:09Z","surprise":1})"},
      {"unknown nested member", R"({"pending":[{"kb":"KB1","rebootLater":true}]})"},
      {"wrong type", R"({"pending":[{"security":"oui"}]})"},
      {"bad time", R"({"checkedAt":"hier"})"},
      {"bad syntax", R"({"pending":[)"},
      {"not an object", R"([1,2])"},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    // Starts from a filled message with one pending update and a time, so the checks below can see
    // that a failed decode empties the target and leaves neither old nor half-read content.
    WindowsUpdates scan = sampleScan();
    base::Error err = DecodeJSON(json, scan);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("velisto.agent.v1.WindowsUpdates"), std::string::npos);
    EXPECT_EQ(scan.pending_size(), 0);
    EXPECT_FALSE(scan.has_checked_at());
  }
  // An enum name missing from the schema is refused, and the state is not quietly set to its zero
  // value.
  EXPECT_FALSE(DecodeJSON<AntivirusProduct>(R"({"state":"ANTIVIRUS_STATE_MAYBE"})"));
}

}  // namespace
}  // namespace vls::agentv1
