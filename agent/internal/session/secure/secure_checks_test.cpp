/*
 * Runs the config, request and response checks over tables of inputs, each paired with the error
 * it must give, an empty error meaning acceptance. Requests and responses are written as JSON and
 * decoded first, so the tables read like the messages on the pipe. Many cases sit on both sides of
 * a limit, and some break two rules at once to fix which one is reported. Separate tests hold the
 * error texts and the event returned by secureInput.
 */
#include "agent/internal/session/secure/secure_checks.hpp"

#include <gtest/gtest.h>

namespace vls::session {
namespace {

// Unknown fields are refused, so a misspelled key in a table fails the test instead of leaving a
// default value behind. EXPECT_TRUE is used because gtest's ASSERT macros need a function
// returning void; after a failure the default request lets the caller carry on.
SecureRequest parse(std::string_view text) {
  auto req = base::json::Unmarshal<SecureRequest>(text, {.disallow_unknown_fields = true});
  EXPECT_TRUE(req) << text;
  return req ? *req : SecureRequest{};
}

TEST(SecureChecksTest, AConfigNeedsARealSessionAndPrintableNamesOfAtMost512Bytes) {
  // The base that the cases vary. Its accented name also shows that bytes above 0x7F are not
  // refused as such.
  const SecureConfig good{.session_id = 1,
                          .technician_name = "Zoé Martin",
                          .device_name = "PC-ACCUEIL",
                          .control = true};
  struct Case {
    std::string name;
    SecureConfig cfg;
    base::Error want;
  };
  // Copies the good config and applies one change, so a refusal can be traced to the field that
  // was changed.
  auto with = [&](auto change) {
    SecureConfig cfg = good;
    change(cfg);
    return cfg;
  };
  // The limits are tested in pairs: 4294967294 passes and 4294967295 fails, 512 bytes pass and 513
  // fail, U+00A0 passes and U+009F fails. The NUL case gives the length 3 explicitly, since a
  // string built from the bare literal would stop before the NUL. The emoji contains the byte
  // 0x9F, but after 0xF0 rather than 0xC2, so it must pass.
  const std::vector<Case> cases = {
      {"good", good, {}},
      {"session 0", with([](SecureConfig& c) { c.session_id = 0; }), errInvalidSession},
      {"session 4294967295", with([](SecureConfig& c) { c.session_id = 4294967295u; }),
       errInvalidSession},
      {"session 4294967294", with([](SecureConfig& c) { c.session_id = 4294967294u; }), {}},
      {"names of 512 bytes",
       with([](SecureConfig& c) { c.technician_name = c.device_name = std::string(512, 'a'); }),
       {}},
      {"empty names", with([](SecureConfig& c) { c.technician_name = c.device_name = ""; }), {}},
      {"a technician of 513 bytes",
       with([](SecureConfig& c) { c.technician_name = std::string(513, 'a'); }),
       errInvalidDisplayName},
      {"a device of 513 bytes",
       with([](SecureConfig& c) { c.device_name = std::string(513, 'a'); }), errInvalidDisplayName},
      {"a tab", with([](SecureConfig& c) { c.technician_name = "Zoé\tMartin"; }),
       errInvalidDisplayName},
      {"a NUL", with([](SecureConfig& c) { c.device_name = std::string("PC\0", 3); }),
       errInvalidDisplayName},
      {"DEL", with([](SecureConfig& c) { c.device_name = "PC\x7F"; }), errInvalidDisplayName},
      {"U+0085", with([](SecureConfig& c) { c.device_name = "PC\xC2\x85"; }),
       errInvalidDisplayName},
      {"U+009F", with([](SecureConfig& c) { c.device_name = "PC\xC2\x9F"; }),
       errInvalidDisplayName},
      {"U+00A0", with([](SecureConfig& c) { c.device_name = "PC\xC2\xA0"; }), {}},
      {"an emoji", with([](SecureConfig& c) { c.device_name = "PC \xF0\x9F\x98\x80"; }), {}},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, which would otherwise point at the same line for
    // the whole table.
    SCOPED_TRACE(c.name);
    base::Error err = validateSecureConfig(c.cfg);
    // An error converts to true when it is set, so an empty `want` selects the branch that expects
    // success.
    if (c.want) {
      EXPECT_TRUE(base::Is(err, c.want)) << err.message();
    } else {
      EXPECT_FALSE(err) << err.message();
    }
  }
  // These two texts are compared here; the other error texts have their own test below.
  EXPECT_EQ(errInvalidSession.message(), "invalid session");
  EXPECT_EQ(errInvalidDisplayName.message(), "invalid display name");
}

TEST(SecureChecksTest, RequestsFollowTheRulesOfTheirOperationInOrder) {
  struct Case {
    std::string request;
    base::Error want;
  };
  // The order of the rules matters as much as the rules. The bogus operation with level 9 and an
  // area breaks three of them and must report the capture options; with the area alone it must
  // report the area. For "input", {"t":"pm","x":70000} fails in the parser and gives
  // errInvalidInput, while "keyframe" parses and is refused for its type with
  // errInvalidSecureInput. For "dinput" both kinds of failure give errInvalidDefaultInput. The
  // area [-65535,65535,1,65535] holds values at the very edge of their ranges, and 0, 65536 and
  // -65536 fall just outside.
  const std::vector<Case> cases = {
      // The capture options' ranges come first, whatever the operation.
      {R"({"op":"capture","level":5})", errInvalidCaptureOptions},
      {R"({"op":"capture","level":-1})", errInvalidCaptureOptions},
      {R"({"op":"capture","screen":16})", errInvalidCaptureOptions},
      {R"({"op":"capture","screen":-2})", errInvalidCaptureOptions},
      {R"({"op":"bogus","level":9,"area":[1]})", errInvalidCaptureOptions},
      {R"({"op":"capture","screen":-1})", {}},
      {R"({"op":"capture","keyframe":true,"level":4,"screen":15,"local_cursor":true,"epoch":9})",
       {}},
      // Then the area, before the operation's own rules.
      {R"({"op":"capture","area":[0,0,10,10]})", errUnexpectedArea},
      {R"({"op":"bogus","area":[0,0,10,10]})", errUnexpectedArea},
      {R"({"op":"capture","input":{"t":"rel"}})", errUnexpectedInput},
      {R"({"op":"status"})", {}},
      {R"({"op":"status","epoch":3})", errInvalidStatusRequest},
      {R"({"op":"status","keyframe":true})", errInvalidStatusRequest},
      {R"({"op":"status","input":{"t":"rel"}})", errInvalidStatusRequest},
      {R"({"op":"release","epoch":3})", {}},
      {R"({"op":"release","level":1})", errInvalidReleaseRequest},
      {R"({"op":"release","input":{"t":"rel"}})", errInvalidReleaseRequest},
      {R"({"op":"drelease"})", {}},
      {R"({"op":"drelease","epoch":3})", errInvalidDefaultReleaseRequest},
      {R"({"op":"drelease","local_cursor":true})", errInvalidDefaultReleaseRequest},
      {R"({"op":"input","epoch":2,"input":{"t":"pm","x":10,"y":65535}})", {}},
      {R"({"op":"input","epoch":2,"input":{"t":"rel"}})", {}},
      {R"({"op":"input","input":{"t":"rel"}})", errInvalidInputRequest},
      {R"({"op":"input","epoch":2})", errInvalidInputRequest},
      {R"({"op":"input","epoch":2,"screen":1,"input":{"t":"rel"}})", errInvalidInputRequest},
      {R"({"op":"input","epoch":2,"input":{"t":"pm","x":70000}})", errInvalidInput},
      {R"({"op":"input","epoch":2,"input":{"t":"kd","c":"Key A"}})", errInvalidInput},
      {R"({"op":"input","epoch":2,"input":{"t":"keyframe"}})", errInvalidSecureInput},
      {R"({"op":"input","epoch":2,"input":{"t":"ack","n":1}})", errInvalidSecureInput},
      {R"({"op":"dinput","input":{"t":"pb","b":"left","d":true},"area":[-65535,65535,1,65535]})",
       {}},
      {R"({"op":"dinput","input":{"t":"rel"},"area":[0,0,10,10]})", errInvalidDefaultInput},
      {R"({"op":"dinput","input":{"t":"quality","m":"auto"},"area":[0,0,10,10]})",
       errInvalidDefaultInput},
      {R"({"op":"dinput","input":{"t":"pm","x":70000},"area":[0,0,10,10]})",
       errInvalidDefaultInput},
      {R"({"op":"dinput","input":{"t":"kd","c":"KeyA"},"area":[0,0,0,10]})",
       errInvalidDefaultInputRequest},
      {R"({"op":"dinput","input":{"t":"kd","c":"KeyA"},"area":[0,0,10,65536]})",
       errInvalidDefaultInputRequest},
      {R"({"op":"dinput","input":{"t":"kd","c":"KeyA"},"area":[0,0,10]})",
       errInvalidDefaultInputRequest},
      {R"({"op":"dinput","input":{"t":"kd","c":"KeyA"},"area":[-65536,0,10,10]})",
       errInvalidDefaultInputRequest},
      {R"({"op":"dinput","input":{"t":"kd","c":"KeyA"}})", errInvalidDefaultInputRequest},
      {R"({"op":"dinput","epoch":1,"input":{"t":"kd","c":"KeyA"},"area":[0,0,10,10]})",
       errInvalidDefaultInputRequest},
      {R"({"op":"dinput","area":[0,0,10,10]})", errInvalidDefaultInputRequest},
      {R"({"op":"bogus"})", errInvalidSecureOperation},
      {R"({})", errInvalidSecureOperation},
      {R"({"op":"Status"})", errInvalidSecureOperation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The text is decoded before the check, so a request that cannot be decoded is reported by
    // parse and not mistaken for a refusal.
    base::Error err = ValidateSecureRequest(parse(c.request));
    if (c.want) {
      EXPECT_TRUE(base::Is(err, c.want)) << err.message();
    } else {
      EXPECT_FALSE(err) << err.message();
    }
  }
}

// Compares the messages with literals, so rewording an error in secure_checks.cpp fails here even
// though the base::Is comparisons elsewhere would still hold.
TEST(SecureChecksTest, TheErrorTextsAreTheProtocolsOwn) {
  // A new error needs a line here by hand; nothing derives this list from the header.
  const std::vector<std::pair<base::Error, std::string>> texts = {
      {errInvalidCaptureOptions, "invalid capture options"},
      {errUnexpectedArea, "unexpected area"},
      {errInvalidInputRequest, "invalid input request"},
      {errInvalidDefaultInputRequest, "invalid default input request"},
      {errInvalidDefaultInput, "invalid default input"},
      {errInvalidStatusRequest, "invalid status request"},
      {errUnexpectedInput, "unexpected input"},
      {errInvalidReleaseRequest, "invalid release request"},
      {errInvalidDefaultReleaseRequest, "invalid default release request"},
      {errInvalidSecureOperation, "invalid secure operation"},
      {errInvalidInput, "invalid input"},
      {errInvalidSecureInput, "invalid secure input"},
      {errInvalidSecureResponse, "invalid secure response"},
      {errUnexpectedSecureFrame, "unexpected secure frame"},
      {errInvalidSecureError, "invalid secure error"},
      {errSecureWorkerUnavailable, "secure worker unavailable"},
  };
  for (const auto& [err, text] : texts) EXPECT_EQ(err.message(), text);
}

TEST(SecureChecksTest, TheInjectedEventIsTheOneParsedAgainAsViewerInput) {
  // Text with a non-ASCII letter must come back unchanged from the trip through JSON.
  protocol::InputMessage typed;
  typed.t = "tx";
  typed.s = "Bonjour é";
  auto parsed = secureInput(typed);
  // A fatal assertion, because the lines below read through `parsed`, which holds no event after a
  // failure.
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->t, "tx");
  EXPECT_EQ(parsed->s, "Bonjour é");

  // JSON can carry a newline as an escape, so the refusal comes from the rules of viewer input and
  // not from the encoding.
  protocol::InputMessage control;
  control.t = "tx";
  control.s = "a\nb";  // not printable
  EXPECT_TRUE(base::Is(base::ErrorOf(secureInput(control)), errInvalidInput));

  // Only the type and `p` are set; the other members keep their defaults, and the event must still
  // be accepted.
  protocol::InputMessage probe;
  probe.t = "pm";
  probe.p = 5;  // a probe number is viewer input too
  EXPECT_TRUE(secureInput(probe));
}

TEST(SecureChecksTest, TheServiceAcceptsOnlyWellFormedResponses) {
  struct Case {
    std::string response;
    base::Error want;
  };
  // Exactly the longest code allowed. The case that appends one more "a" makes 65 bytes and must
  // fail on length, although its letters are valid.
  const std::string code64(64, 'a');
  // The refused codes each break the alphabet differently: a capital in "Stale", a hyphen in
  // "stale-desktop", spaces and a digit in "stale desktop 2". The cursor "Pointer" shows that
  // cursor names are case-sensitive. The frame cases change one condition at a time: inactive,
  // terminated, then with an error. An ended session with an error but no frame is a valid
  // response.
  const std::vector<Case> cases = {
      {R"({"active":true,"frame":"AQID","cursor":"pointer","epoch":3})", {}},
      {R"({"active":false,"epoch":1,"terminated":true,"error":"worker_unavailable"})", {}},
      {R"({"active":false,"epoch":0})", errInvalidSecureResponse},
      {R"({"active":false,"epoch":1,"error":")" + code64 + R"("})", {}},
      {R"({"active":false,"epoch":1,"error":")" + code64 + R"(a"})", errInvalidSecureResponse},
      {R"({"active":true,"epoch":1,"cursor":"hand"})", errInvalidSecureResponse},
      {R"({"active":true,"epoch":1,"cursor":"Pointer"})", errInvalidSecureResponse},
      {R"({"active":false,"frame":"AQID","epoch":1})", errUnexpectedSecureFrame},
      {R"({"active":true,"frame":"AQID","epoch":1,"terminated":true})", errUnexpectedSecureFrame},
      {R"({"active":true,"frame":"AQID","epoch":1,"error":"capture_failed"})",
       errUnexpectedSecureFrame},
      // A frame with a bad cursor is refused for the cursor, the earlier rule.
      {R"({"active":false,"frame":"AQID","cursor":"hand","epoch":1})", errInvalidSecureResponse},
      {R"({"active":true,"epoch":1,"error":"Stale"})", errInvalidSecureError},
      {R"({"active":true,"epoch":1,"error":"stale-desktop"})", errInvalidSecureError},
      {R"({"active":true,"epoch":1,"error":"stale desktop 2"})", errInvalidSecureError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // Unlike parse above, this call does not ask for unknown fields to be refused.
    auto resp = base::json::Unmarshal<SecureResponse>(c.response);
    // The response is dereferenced next, so a failed decode must end the test here; the remaining
    // cases are then not run.
    ASSERT_TRUE(resp);
    base::Error err = validateSecureResponse(*resp);
    if (c.want) {
      EXPECT_TRUE(base::Is(err, c.want)) << err.message();
    } else {
      EXPECT_FALSE(err) << err.message();
    }
  }
}

}  // namespace
}  // namespace vls::session
