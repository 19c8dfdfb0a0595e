/*
 * Checks the framing byte by byte over a fake pipe end that serves fixed input and keeps what is
 * written. Reading tests build their frames with helpers of their own rather than with the writer,
 * so a header can declare a length or type that the writer would not produce. A scripted
 * connection stands in where partial, failing or impossible writes are needed.
 */
#include "agent/internal/session/secure/secure_frames.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "agent/internal/logging/writer.hpp"
#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/session/pipes/declared_read.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"

namespace vls::session {
namespace {

// A connection that reads `input` then the end of the stream, and keeps what is written.
struct readingConn {
  // The raw pointer is taken before ownership moves into the connection, and stays usable as long
  // as conn lives. The tests use it to look at the written bytes and the read sizes.
  explicit readingConn(std::string input) {
    auto end = std::make_unique<platform::FakeReadingEnd>(std::move(input));
    raw = end.get();
    conn = std::make_unique<pipeSecureConn>(std::move(end));
  }
  platform::FakeReadingEnd* raw;
  std::unique_ptr<pipeSecureConn> conn;
};

// Appends the length with its low byte first: 15 becomes 0F 00 00 00. It takes any length, whether
// or not a payload of that size follows.
std::string header(char type, uint32_t length) {
  std::string h(1, type);
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return h;
}

std::string frame(char type, std::string_view payload) {
  return header(type, static_cast<uint32_t>(payload.size())) + std::string(payload);
}

// A request payload of exactly `size` bytes: {"op":"status"} padded with white space after the
// value, which readers accept.
std::string statusOfSize(size_t size) {
  std::string text = R"({"op":"status"})";
  // The value takes 15 bytes, so a smaller size would cut the JSON instead of padding it.
  text.resize(size, ' ');
  return text;
}

TEST(SecureFramesTest, AStatusRequestTravelsAsTwentyBytes) {
  readingConn c("");
  SecureRequest req;
  req.op = "status";
  ASSERT_FALSE(writeSecureJSON(*c.conn, secure_frame::kRequest, req, secure_frame::kRequestLimit));
  // The explicit count of 5 is needed because the header holds zero bytes, at which a plain C
  // string would end. 0x0F is the 15 bytes of JSON, and 5 + 15 gives the 20 below.
  const std::string expected = std::string("\x71\x0F\x00\x00\x00", 5) + R"({"op":"status"})";
  EXPECT_EQ(c.raw->Written(), expected);
  EXPECT_EQ(c.raw->Written().size(), 20u);
}

TEST(SecureFramesTest, WritersKeepTheOrderAndLeaveOutTheEmptyMembers) {
  readingConn c("");
  SecureResponse refusal;
  refusal.epoch = 1;
  refusal.terminated = true;
  refusal.error = "worker_unavailable";
  SecureResponse framed;
  framed.active = true;
  framed.frame = {1, 2, 3};
  // The members are set in another order than they are written: the expected text has the cursor
  // before the epoch because the record declares it so.
  framed.cursor = "text";
  framed.epoch = 7;
  SecureConfig cfg{.session_id = 1, .technician_name = "Zoé", .device_name = "", .control = false};
  ASSERT_FALSE(writeSecureJSON(*c.conn, 'r', refusal, secure_frame::kResponseLimit));
  ASSERT_FALSE(writeSecureJSON(*c.conn, 'r', framed, secure_frame::kResponseLimit));
  ASSERT_FALSE(writeSecureJSON(*c.conn, 'c', cfg, secure_frame::kConfigLimit));
  // Whether an empty member is left out depends on the record: the refusal drops its frame and
  // cursor but keeps "active":false, and the config keeps its empty device name. "AQID" is the
  // base64 of the bytes 1, 2, 3.
  EXPECT_EQ(
      c.raw->Written(),
      frame('r', R"({"active":false,"epoch":1,"terminated":true,"error":"worker_unavailable"})") +
          frame('r', R"({"active":true,"frame":"AQID","cursor":"text","epoch":7})") +
          frame('c',
                R"({"session_id":1,"technician_name":"Zoé","device_name":"","control":false})"));
}

TEST(SecureFramesTest, ReadersTakeOneValueOfAKnownShapeWithinTheLimit) {
  const std::string status = R"({"op":"status"})";
  struct Case {
    std::string name;
    std::string bytes;
    base::Error want;  // no error: read as {"op":"status"}
  };
  // The rows tell the layers apart: a bad length or type is refused at the header, a bad first
  // value while decoding, and trailing text by the check after that. Each layer has its own error.
  const std::vector<Case> cases = {
      {"the largest payload", frame('q', statusOfSize(4096)), {}},
      {"one byte too many", frame('q', statusOfSize(4097)), errSecureMessage},
      {"an empty payload", header('q', 0), errSecureMessage},
      {"another type", frame('r', status), errSecureMessage},
      {"a second value", frame('q', status + "{}"), errSecurePayloadSuffix},
      {"a second value after spaces", frame('q', status + "  1"), errSecurePayloadSuffix},
      {"garbage after the value", frame('q', status + "x"), errSecurePayloadSuffix},
      {"a line break after the value", frame('q', status + "\r\n"), {}},
      {"white space before the value", frame('q', " \n" + status), {}},
      {"an unknown member", frame('q', R"({"op":"status","extra":1})"), errSecurePayload},
      {"an unknown member of the event",
       frame('q', R"({"op":"input","epoch":2,"input":{"t":"kd","c":"KeyA","zz":1}})"),
       errSecurePayload},
      {"a member of the wrong type", frame('q', R"({"op":1})"), errSecurePayload},
      {"not JSON", frame('q', "{\"op\":"), errSecurePayload},
      {"not an object", frame('q', "[1]"), errSecurePayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readingConn conn(c.bytes);
    SecureRequest req;
    // A marker that shows whether a refused payload touched the record. Decoding fills a temporary
    // and moves it out only on success.
    req.op = "left over";
    base::Error err =
        readSecureJSON(*conn.conn, secure_frame::kRequest, req, secure_frame::kRequestLimit);
    if (!c.want) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(req.op, "status");
      continue;
    }
    EXPECT_TRUE(base::Is(err, c.want)) << err.message();
    EXPECT_EQ(req.op, "left over");  // a refused payload fills nothing
  }
}

TEST(SecureFramesTest, ARefusedHeaderReadsNothingFurther) {
  // Two frames back to back: the first's header is refused, the second stays unread.
  for (const std::string& first : {header('q', 0), header('x', 15), header('q', 4097)}) {
    // The refused headers come without payloads, so the good frame starts right after them. A
    // reader that skipped the declared 15 or 4097 bytes would swallow it, and the second read
    // would fail.
    readingConn conn(first + frame('q', R"({"op":"status"})"));
    SecureRequest req;
    EXPECT_TRUE(base::Is(readSecureJSON(*conn.conn, 'q', req, secure_frame::kRequestLimit),
                         errSecureMessage));
    EXPECT_FALSE(readSecureJSON(*conn.conn, 'q', req, secure_frame::kRequestLimit));
    EXPECT_EQ(req.op, "status");
  }
}

TEST(SecureFramesTest, AResponseBufferFollowsTheBytesThatArriveNotTheDeclaredLength) {
  struct Case {
    uint32_t declared;
    size_t sent;
  };
  const uint32_t limit = secure_frame::kResponseLimit;
  // All three declare the full 16 MiB, but the first two send 5 and 300000 bytes before the stream
  // ends. The last one sends everything.
  for (const Case& c : {Case{limit, 5}, Case{limit, 300000}, Case{limit, limit}}) {
    SCOPED_TRACE(std::to_string(c.declared) + " " + std::to_string(c.sent));
    // A response value padded with white space up to what is sent.
    std::string body = R"({"active":true,"epoch":3})";
    // At 5 bytes this cuts the JSON short, which does no harm: the stream ends before the payload
    // is complete, so nothing is decoded.
    body.resize(c.sent, ' ');
    readingConn conn(header('r', c.declared) + body);
    SecureResponse resp;
    base::Error err = readSecureJSON(*conn.conn, secure_frame::kResponse, resp, limit);
    // No single read may ask for more than one chunk, so a header alone cannot make the reader set
    // aside 16 MiB.
    EXPECT_LE(conn.raw->LargestRead(), kDeclaredReadChunk);
    if (c.sent < c.declared) {
      EXPECT_EQ(platform::CodeOf(err), platform::kErrorBrokenPipe) << err.message();
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    EXPECT_TRUE(resp.active);
    EXPECT_EQ(resp.epoch, 3u);
  }
}

TEST(SecureFramesTest, AReadErrorIsReturnedUnchanged) {
  // The stream ends at three points: before any byte, after 2 of the 5 header bytes, and after 6
  // of the 15 declared payload bytes.
  for (const std::string& bytes :
       {std::string(), std::string("q\x0F"), header('q', 15) + R"({"op":)"}) {
    readingConn conn(bytes);
    SecureRequest req;
    base::Error err = readSecureJSON(*conn.conn, 'q', req, secure_frame::kRequestLimit);
    EXPECT_EQ(platform::CodeOf(err), platform::kErrorBrokenPipe) << err.message();
  }
}

TEST(SecureFramesTest, AWriterRefusesAPayloadAboveItsLimitAndWritesNothing) {
  readingConn c("");
  SecureRequest big;
  // The 4096 letters plus the 9 characters of {"op":""} make 4105 bytes.
  big.op = std::string(4096, 'a');  // with its member name, above 4096
  EXPECT_TRUE(
      base::Is(writeSecureJSON(*c.conn, 'q', big, secure_frame::kRequestLimit), errSecureTooLarge));
  SecureConfig cfg{.session_id = 1, .technician_name = std::string(4096, 'a')};
  EXPECT_TRUE(
      base::Is(writeSecureJSON(*c.conn, 'c', cfg, secure_frame::kConfigLimit), errSecureTooLarge));
  SecureResponse huge;
  huge.active = true;
  huge.epoch = 1;
  // Base64 turns 3 bytes into 4 characters, so 12,582,912 bytes become 16,777,216, the whole
  // limit. The JSON around them then goes over it.
  huge.frame.assign(12'582'912, 0);  // 16 MiB of base64 alone
  EXPECT_TRUE(base::Is(writeSecureJSON(*c.conn, 'r', huge, secure_frame::kResponseLimit),
                       errSecureTooLarge));
  // The three refusals left no header behind either; a lone header would make the other end wait
  // for a payload that never comes.
  EXPECT_TRUE(c.raw->Written().empty());

  // The largest frame a response may carry fits.
  huge.frame.assign(12'582'144, 0);
  // 12,582,144 bytes become 16,776,192 characters, which leaves 1024 for the other members and the
  // punctuation.
  EXPECT_FALSE(writeSecureJSON(*c.conn, 'r', huge, secure_frame::kResponseLimit));
  readingConn back(c.raw->Written());
  SecureResponse read;
  ASSERT_FALSE(readSecureJSON(*back.conn, 'r', read, secure_frame::kResponseLimit));
  EXPECT_EQ(read.frame, huge.frame);
}

// Writes what each step of its script says: a count (capped to what it is given when 0 is not
// asked for) or an error.
class steppedConn final : public SecureConn {
 public:
  struct Step {
    size_t count = 0;
    bool more_than_given = false;
    base::Error error;
  };
  explicit steppedConn(std::deque<Step> steps) : steps_(std::move(steps)) {}
  base::Error Close() override { return {}; }
  base::Result<size_t> Read(std::span<char>) override {
    return base::Fail(platform::FromCode(platform::kErrorBrokenPipe));
  }
  base::Error SetDeadline(SecureDeadline) override { return {}; }
  // Takes one step per call, and once the script is used up accepts whatever it is given. The
  // more_than_given case reports one byte too many and records nothing.
  base::Result<size_t> Write(std::string_view data) override {
    Step step;
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    } else {
      step.count = data.size();
    }
    if (step.error) return base::Fail(step.error);
    if (step.more_than_given) return data.size() + 1;
    const size_t n = std::min(step.count, data.size());
    written.append(data.substr(0, n));
    return n;
  }
  std::string written;

 private:
  std::deque<Step> steps_;
};

TEST(SecureFramesTest, WriteAllKeepsWritingUntilEveryByteIsOut) {
  // The steps take 1, 2 and 1 bytes, "abcd" in all; the fourth write finds no step left and takes
  // "efgh". A remainder sent from the wrong offset would show up as repeated or missing letters.
  steppedConn conn({{.count = 1}, {.count = 2}, {.count = 1}});
  ASSERT_FALSE(secureWriteAll(conn, "abcdefgh"));
  EXPECT_EQ(conn.written, "abcdefgh");
}

TEST(SecureFramesTest, WriteAllStopsAtAnErrorOrAnImpossibleCount) {
  const base::Error broken = platform::FromCode(platform::kErrorBrokenPipe);
  struct Case {
    std::string name;
    std::deque<steppedConn::Step> steps;
    base::Error want;
  };
  // The first two rows let 2 bytes through before the fault, so the loop has to stop midway as
  // well as on its first write.
  const std::vector<Case> cases = {
      {"an error", {{.count = 2}, {.error = broken}}, broken},
      {"nothing written", {{.count = 2}, {.count = 0}}, logging::ErrShortWrite},
      {"more than given", {{.more_than_given = true}}, logging::ErrShortWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steppedConn conn(c.steps);
    EXPECT_TRUE(base::Is(secureWriteAll(conn, "abcdefgh"), c.want));
  }
}

}  // namespace
}  // namespace vls::session
