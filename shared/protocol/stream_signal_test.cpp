/*
 * Checks which signalling messages ParseSignal accepts, the error for those it refuses, the JSON
 * form of a Signal, and which side may send each kind. Most inputs are Signal values passed
 * through the encoder, so awkward bytes arrive properly escaped and it is the value rules that get
 * tested. Inputs that the encoder would not produce, such as broken UTF-8 or a number as the kind,
 * are written by hand.
 */
#include "shared/protocol/stream_signal.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace vls::protocol {
namespace {

// Gives a description of exactly `size` bytes: the five-byte first line, then letters as padding.
// Sdp(12288) therefore has 12,283 letters and sits on the limit, and Sdp(12289) is one byte over.
// A size below 5 would cut the first line.
std::string Sdp(std::size_t size) {
  std::string sdp = "v=0\r\n";
  sdp.resize(size, 'a');
  return sdp;
}

// Dereferences the result without a check, so it suits values that encode. Members left empty or
// zero do not appear in the text, which means that a case without a mid also tests a message
// lacking that member.
std::string Json(const Signal& s) { return *base::json::Marshal(s); }

// The long cases sit on both sides of a limit. "candidate:" has 10 bytes, so 1014 more reach the
// allowed 1024 and 1015 go over. In the hand-written offers the text around the description takes
// 35 bytes: 16384 - 35 letters fill the message limit exactly and fail later as a bad description,
// while one letter more makes 16,385 bytes and fails on size.
TEST(ParseSignalTest, Rules) {
  struct Case {
    std::string data;
    const char* error;
  } cases[] = {
      {Json({.t = "rtc", .kind = "offer", .sdp = Sdp(12288)}), nullptr},
      {Json({.t = "rtc", .kind = "answer", .sdp = "v=0"}), nullptr},
      {Json({.t = "rtc", .kind = "offer", .sdp = "v="}),
       "signalisation : description de session invalide"},
      {Json({.t = "rtc", .kind = "offer", .sdp = Sdp(12289)}),
       "signalisation : description de session invalide"},
      {Json({.t = "rtc", .kind = "offer", .sdp = "o=- 1 2 IN IP4 0.0.0.0"}),
       "signalisation : description de session invalide"},
      {Json({.t = "rtc", .kind = "answer", .sdp = std::string("v=0\r\n\0", 6)}),
       "signalisation : description de session invalide"},
      {Json({.t = "rtc",
             .kind = "candidate",
             .candidate = "candidate:1 1 udp 2122260223 192.0.2.1 54321 typ host",
             .mid = "0",
             .mline = 0}),
       nullptr},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "", .mline = 0}), nullptr},
      {Json({.t = "rtc",
             .kind = "candidate",
             .candidate = "candidate:1",
             .mid = "audio-v_1",
             .mline = 15}),
       nullptr},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:1", .mline = 16}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:1", .mline = -1}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:1", .mid = "a.b"}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc",
             .kind = "candidate",
             .candidate = "candidate:1",
             .mid = std::string(33, 'm')}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc",
             .kind = "candidate",
             .candidate = "candidate:1",
             .mid = std::string(32, 'm')}),
       nullptr},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:1 1 udp\n"}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:1\r"}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "candidate", .candidate = std::string("candidate:\0", 11)}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "1 1 udp"}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:" + std::string(1014, 'x')}),
       nullptr},
      {Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:" + std::string(1015, 'x')}),
       "signalisation : candidat invalide"},
      {Json({.t = "rtc", .kind = "path", .path = "DIRECT"}), nullptr},
      {Json({.t = "rtc", .kind = "path", .path = "RELAY"}), nullptr},
      {Json({.t = "rtc", .kind = "path", .path = "relay"}), "signalisation : chemin inconnu"},
      // Members that do not belong to the kind are not checked.
      {Json({.t = "rtc", .kind = "path", .sdp = "x", .mline = 99, .path = "RELAY"}), nullptr},
      {Json({.t = "rtc", .kind = "bye"}), "signalisation : type inconnu"},
      {Json({.t = "mark", .kind = "offer", .sdp = "v=0"}), "signalisation : type inconnu"},
      {"{}", "signalisation : type inconnu"},
      {"", "signalisation : taille invalide"},
      {"{\"t\":\"rtc\",\"kind\":\"offer\",\"sdp\":\"v=0\xFF\"}", "signalisation : taille invalide"},
      {R"({"t":"rtc","kind":"offer","sdp":")" + std::string(16384 - 35, 'a') + R"("})",
       "signalisation : description de session invalide"},
      {R"({"t":"rtc","kind":"offer","sdp":")" + std::string(16384 - 34, 'a') + R"("})",
       "signalisation : taille invalide"},
  };
  // A null `error` means that the message must pass.
  for (const Case& c : cases) {
    auto s = ParseSignal(c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << c.data << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.data;
      // The data is cut to 200 bytes in the failure output, as some cases are about 16 KB long.
      EXPECT_EQ(s.error().message(), c.error) << c.data.substr(0, 200);
    }
  }
  // A number where text is expected is valid JSON, so this fails on the member's type. The typed
  // error must still be found beneath the prefix that ParseSignal adds.
  auto bad = ParseSignal(R"({"t":"rtc","kind":7})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("signalisation illisible: json: "));
  EXPECT_NE(base::As<base::json::TypeError>(bad.error()), nullptr);
}

TEST(ParseSignalTest, EncodingAndSides) {
  // The end of candidates has no "candidate" member on the wire at all, because empty members are
  // left out. ParseSignal reads the missing member back as an empty string.
  EXPECT_EQ(Json({.t = "rtc", .kind = "candidate"}), R"({"t":"rtc","kind":"candidate"})");
  EXPECT_EQ(
      Json({.t = "rtc", .kind = "candidate", .candidate = "candidate:1", .mid = "0", .mline = 1}),
      R"({"t":"rtc","kind":"candidate","candidate":"candidate:1","mid":"0","mline":1})");
  // In this raw string \r\n are JSON escapes of two characters each. The expected text below holds
  // the real CR and LF bytes, so the comparison shows that the parser decoded them.
  auto answer = ParseSignal(R"({"t":"rtc","kind":"answer","sdp":"v=0\r\no=- 1 1 IN IP4 0"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sdp, "v=0\r\no=- 1 1 IN IP4 0");

  // Candidates are the one kind that both sides send. The table lists the four kinds with both
  // answers, so a new kind needs a row here as well as a place in FromAgent or FromViewer.
  struct Side {
    const char* kind;
    bool from_agent;
    bool from_viewer;
  } sides[] = {{"offer", false, true},
               {"answer", true, false},
               {"candidate", true, true},
               {"path", true, false}};
  for (const Side& side : sides) {
    const Signal s{.t = "rtc", .kind = side.kind};
    EXPECT_EQ(s.FromAgent(), side.from_agent) << side.kind;
    EXPECT_EQ(s.FromViewer(), side.from_viewer) << side.kind;
  }
}

}  // namespace
}  // namespace vls::protocol
