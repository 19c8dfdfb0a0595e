/*
 * Checks what ParseOffer accepts and reads out of an SDP offer, which DTLS role AnswerRole picks,
 * what text MakeAnswer writes, and which lines UsableRemoteCandidate takes. Two offers from
 * testdata are the starting point; the refusal and boundary tests edit the Chromium one as text
 * and parse the result. Those edits search for exact strings of the file, and a search that misses
 * gives npos, on which std::string's replace and erase throw. A change to the testdata therefore
 * has to keep the searched strings and the expected values here in step.
 */
#include "agent/internal/session/transport/webrtc/sdp.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/internal/platform/host_program_for_tests.hpp"

namespace vls::session::webrtc {
namespace {

// A file that cannot be opened gives an empty string, not an error, so the failure shows only
// later, in the caller.
std::string ReadTestdata(const std::string& name) {
  auto dir = platform::SourceDirForTests(std::filesystem::path(__FILE__)
                                             .parent_path()
                                             .parent_path()
                                             .parent_path()
                                             .parent_path()
                                             .parent_path());
  // Binary mode keeps the CRLF line ends on Windows; text mode would turn them into LF and the
  // searches for "\r\n" would miss.
  std::ifstream in(
      dir / "agent" / "internal" / "session" / "transport" / "webrtc" / "testdata" / name,
      std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fixed values, so that whole answers can be compared as text: 42 comes back in the "o=- 42 2"
// line, and the 32 bytes of 0xab have the length of a SHA-256 digest.
AnswerParams Params() {
  AnswerParams p;
  p.ice_ufrag = "uF1a";
  p.ice_pwd = "pWd0123456789abcdefghijk";
  p.fingerprint_sha256 = FingerprintText(std::string(32, '\xab'));
  p.session_id = 42;
  return p;
}

TEST(SdpTest, ReadsTheOfferOfAiortc) {
  auto offer = ParseOffer(ReadTestdata("aiortc-1.4-offer.sdp"));
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->ice_ufrag, "JfOp");
  EXPECT_EQ(offer->ice_pwd, "wWietbu4Y502I1EanKknT7");
  EXPECT_EQ(offer->fingerprint_hash, "sha-256");
  // The fingerprint is kept as raw bytes, 32 for SHA-256; FingerprintText turns them back into the
  // colon-separated upper-case hex compared next.
  ASSERT_EQ(offer->fingerprint.size(), 32u);
  EXPECT_EQ(FingerprintText(offer->fingerprint),
            "49:82:9C:9D:AC:14:6D:73:80:29:3C:62:04:D5:0C:23:C7:04:9D:FE:8E:31:BF:FA:CB:F9:EB:A3:"
            "3F:3C:15:5F");
  EXPECT_EQ(offer->setup, "actpass");
  // "actpass" leaves the choice of role to the answerer, which takes the client side and so starts
  // the handshake.
  EXPECT_EQ(AnswerRole(*offer), DtlsRole::kClient);
  EXPECT_EQ(offer->mid, "0");
  EXPECT_EQ(offer->mline, 0);
  EXPECT_TRUE(offer->legacy_sctp);
  EXPECT_EQ(offer->sctp_port, 5000);
  EXPECT_EQ(offer->max_message_size, 65536u);
  ASSERT_EQ(offer->candidates.size(), 1u);
  EXPECT_TRUE(UsableRemoteCandidate(offer->candidates[0]));
  EXPECT_TRUE(offer->refused.empty());
}

TEST(SdpTest, AnswersAiortcInItsOwnForm) {
  auto offer = ParseOffer(ReadTestdata("aiortc-1.4-offer.sdp"));
  ASSERT_TRUE(offer);
  // The whole text is compared, so the order of the lines counts too. The offer's older form is
  // mirrored: the SCTP port stands in the m= line and in a=sctpmap. The message size is 262144
  // although the offer said 65536, so it is not copied from the offer.
  EXPECT_EQ(MakeAnswer(*offer, Params()),
            "v=0\r\n"
            "o=- 42 2 IN IP4 127.0.0.1\r\n"
            "s=-\r\n"
            "t=0 0\r\n"
            "a=group:BUNDLE 0\r\n"
            "m=application 9 DTLS/SCTP 5000\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "a=mid:0\r\n"
            "a=ice-ufrag:uF1a\r\n"
            "a=ice-pwd:pWd0123456789abcdefghijk\r\n"
            "a=ice-options:trickle\r\n"
            "a=fingerprint:sha-256 " +
                FingerprintText(std::string(32, '\xab')) +
                "\r\n"
                "a=setup:active\r\n"
                "a=sctpmap:5000 webrtc-datachannel 65535\r\n"
                "a=max-message-size:262144\r\n");
}

TEST(SdpTest, ReadsAndAnswersAChromiumOffer) {
  auto offer = ParseOffer(ReadTestdata("chromium-offer.sdp"));
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_FALSE(offer->legacy_sctp);
  EXPECT_EQ(offer->sctp_port, 5000);
  EXPECT_EQ(offer->max_message_size, 262144u);
  EXPECT_EQ(offer->ice_ufrag, "EsAw");
  // An ASSERT, because the checks below index the four candidates.
  ASSERT_EQ(offer->candidates.size(), 4u);
  // The multicast DNS name and the TCP candidate are not for ICE.
  EXPECT_FALSE(UsableRemoteCandidate(offer->candidates[0]));
  EXPECT_TRUE(UsableRemoteCandidate(offer->candidates[1]));
  EXPECT_TRUE(UsableRemoteCandidate(offer->candidates[2]));
  EXPECT_FALSE(UsableRemoteCandidate(offer->candidates[3]));
  std::string answer = MakeAnswer(*offer, Params());
  // The leading CRLF in the searched text ties the match to the start of a line.
  EXPECT_NE(answer.find("\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"),
            std::string::npos);
  EXPECT_NE(answer.find("\r\na=sctp-port:5000\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("sctpmap"), std::string::npos);
  EXPECT_NE(answer.find("\r\na=setup:active\r\n"), std::string::npos);
}

// The answer must name the role complementary to the offer's: an offerer that is "active"
// connects, so this side becomes the server and answers "passive"; in the other two cases it
// connects itself.
TEST(SdpTest, TheRoleFollowsTheOffersSetup) {
  struct Case {
    std::string setup;
    DtlsRole role;
    std::string answered;
  };
  for (const Case& c : {Case{"actpass", DtlsRole::kClient, "a=setup:active"},
                        Case{"passive", DtlsRole::kClient, "a=setup:active"},
                        Case{"active", DtlsRole::kServer, "a=setup:passive"}}) {
    std::string sdp = ReadTestdata("chromium-offer.sdp");
    // 15 is the length of "a=setup:actpass", so exactly the attribute is replaced and its CRLF
    // stays.
    sdp.replace(sdp.find("a=setup:actpass"), 15, "a=setup:" + c.setup);
    auto offer = ParseOffer(sdp);
    ASSERT_TRUE(offer) << c.setup;
    EXPECT_EQ(AnswerRole(*offer), c.role) << c.setup;
    EXPECT_NE(MakeAnswer(*offer, Params()).find(c.answered), std::string::npos) << c.setup;
  }
}

TEST(SdpTest, RefusesOtherSectionsWithPortZero) {
  std::string sdp = ReadTestdata("chromium-offer.sdp");
  sdp.replace(sdp.find("a=group:BUNDLE 0"), 16, "a=group:BUNDLE a 0");
  sdp.replace(sdp.find("m=application"), 0,
              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n");
  auto offer = ParseOffer(sdp);
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->mline, 1);
  std::string answer = MakeAnswer(*offer, Params());
  // A refused section keeps its place, formats and mid, and only its port becomes 0; the BUNDLE
  // group then names the data section alone.
  size_t audio = answer.find("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n");
  size_t data = answer.find("m=application");
  ASSERT_NE(audio, std::string::npos) << answer;
  EXPECT_LT(audio, data);
  EXPECT_NE(answer.find("a=group:BUNDLE 0\r\n"), std::string::npos);
}

TEST(SdpTest, RejectsOffersItCannotAnswer) {
  std::string good = ReadTestdata("chromium-offer.sdp");
  // Erases from the start of the match through its CRLF (the + 2), so no empty line is left behind
  // that could make the parse fail for another reason.
  auto without = [&](const std::string& line) {
    std::string s = good;
    size_t at = s.find(line);
    s.erase(at, s.find("\r\n", at) + 2 - at);
    return s;
  };
  std::string bad_setup = good;
  bad_setup.replace(bad_setup.find("a=setup:actpass"), 15, "a=setup:holdconn");
  std::string no_data = good;
  // 29 characters cover the media type, port and protocol; the rest of the line stays. The offer
  // then has a video section but no data section to answer.
  no_data.replace(no_data.find("m=application 9 UDP/DTLS/SCTP"), 29, "m=video 9 UDP/TLS/RTP/SAVPF");
  for (const std::string& sdp :
       {without("a=ice-ufrag:"), without("a=ice-pwd:"), without("a=fingerprint:"), bad_setup,
        no_data, std::string("v=0\r\n")}) {
    EXPECT_FALSE(ParseOffer(sdp)) << sdp;
  }
}

// The offer with one of its lines replaced.
std::string ChromiumOfferWith(const std::string& line_start, const std::string& line) {
  // Replaces the first match up to its CRLF, which stays, so the new line is still properly ended
  // even when its text holds a bare CR.
  std::string s = ReadTestdata("chromium-offer.sdp");
  size_t at = s.find(line_start);
  s.replace(at, s.find("\r\n", at) - at, line);
  return s;
}

// Each case changes one line of an offer that is otherwise accepted, so the result depends on that
// line alone. The lengths sit on both sides of the limits: a ufrag of 4 to 256 characters, a
// password of 22 to 256, a mid of 1 to 32. A CR without LF does not end a line, so it stays inside
// the value and has to be refused there; otherwise it could reach the answer, which repeats the
// mid.
TEST(SdpTest, TheValuesTheAnswerAndIceTakeFromTheOfferKeepToTheirGrammar) {
  struct Case {
    std::string line_start, line;
    bool accepted;
  };
  const std::string ice_chars = "azAZ09+/";
  for (const Case& c : {
           Case{"a=ice-ufrag:", "a=ice-ufrag:" + ice_chars, true},
           Case{"a=ice-ufrag:", "a=ice-ufrag:aB+/", true},
           Case{"a=ice-ufrag:", "a=ice-ufrag:" + std::string(256, 'u'), true},
           Case{"a=ice-ufrag:", "a=ice-ufrag:abc", false},
           Case{"a=ice-ufrag:", "a=ice-ufrag:" + std::string(257, 'u'), false},
           Case{"a=ice-ufrag:", "a=ice-ufrag:ab-cd", false},
           Case{"a=ice-ufrag:", "a=ice-ufrag:ab cd", false},
           Case{"a=ice-ufrag:", "a=ice-ufrag:ab\rcd", false},
           Case{"a=ice-pwd:", "a=ice-pwd:" + std::string(22, 'p'), true},
           Case{"a=ice-pwd:", "a=ice-pwd:" + std::string(256, 'p'), true},
           Case{"a=ice-pwd:", "a=ice-pwd:" + std::string(21, 'p'), false},
           Case{"a=ice-pwd:", "a=ice-pwd:" + std::string(257, 'p'), false},
           Case{"a=ice-pwd:", "a=ice-pwd:" + std::string(22, 'p') + ";", false},
           Case{"a=mid:", "a=mid:data-1.x~!#$%&'*+^_`{|}", true},
           Case{"a=mid:", "a=mid:" + std::string(32, 'm'), true},
           Case{"a=mid:", "a=mid:" + std::string(33, 'm'), false},
           Case{"a=mid:", "a=mid:", false},
           Case{"a=mid:", "a=mid:a b", false},
           Case{"a=mid:", "a=mid:a\rb", false},
           Case{"a=mid:", "a=mid:a\x01b", false},
           Case{"a=mid:", "a=mid:\xc3\xa9", false},
           Case{"a=mid:", "a=mid:a/b", false},
           Case{"m=application", "m=application 9 UDP/DTLS/SCTP webrtc\rdatachannel", false},
           Case{"m=application", "m=application 9 UDP//SCTP webrtc-datachannel", false},
       }) {
    auto offer = ParseOffer(ChromiumOfferWith(c.line_start, c.line));
    EXPECT_EQ(bool(offer), c.accepted) << c.line;
  }
}

// The mid of a refused section is written into the answer as well, so a bad one has to fail the
// whole offer even though the section itself is not used.
TEST(SdpTest, ARefusedSectionsMidKeepsToItsGrammarToo) {
  for (const auto& [mid, accepted] :
       {std::pair<std::string, bool>{"audio", true}, {"au dio", false}, {"au\rdio", false}}) {
    std::string sdp = ReadTestdata("chromium-offer.sdp");
    sdp.replace(sdp.find("m=application"), 0,
                "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:" + mid + "\r\n");
    EXPECT_EQ(bool(ParseOffer(sdp)), accepted) << mid;
  }
}

TEST(SdpTest, TheNumberOfSectionsIsBounded) {
  for (size_t sections : {kMaxSections, kMaxSections + 1, size_t{1000}}) {
    std::string sdp = ReadTestdata("chromium-offer.sdp");
    std::string others;
    // Starts at 1 because the offer already has its data section: with kMaxSections, one fewer
    // audio section is added and the total is exactly the limit.
    for (size_t i = 1; i < sections; ++i) {
      others += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a" + std::to_string(i) + "\r\n";
    }
    sdp.replace(sdp.find("m=application"), 0, others);
    auto offer = ParseOffer(sdp);
    // The limit itself is still accepted and one more is not; 1000 checks that a count far beyond
    // it ends in the same error.
    ASSERT_EQ(bool(offer), sections <= kMaxSections) << sections;
    if (offer) {
      EXPECT_EQ(offer->refused.size(), sections - 1);
    } else {
      EXPECT_EQ(offer.error().message(), "SDP : trop de sections m=");
    }
  }
}

// A usable line is for component 1, over UDP in either case, with a literal IPv4 or IPv6 address;
// the "a=" prefix is optional. A ".local" name is turned down in either case, and a line that is
// cut short or empty gives false rather than an error.
TEST(SdpTest, TellsUsableRemoteCandidates) {
  struct Case {
    std::string line;
    bool usable;
  };
  for (const Case& c : {
           Case{"candidate:1 1 udp 2130706431 10.0.0.2 5000 typ host", true},
           Case{"a=candidate:1 1 UDP 2130706431 fd00::2 5000 typ host", true},
           Case{"candidate:1 1 udp 1 203.0.113.1 5 typ srflx raddr 10.0.0.2 rport 5000", true},
           Case{"candidate:1 1 udp 2130706431 abc.local 5000 typ host", false},
           Case{"candidate:1 1 udp 2130706431 ABC.LOCAL 5000 typ host", false},
           Case{"candidate:1 1 tcp 2130706431 10.0.0.2 9 typ host tcptype active", false},
           Case{"candidate:1 2 udp 2130706431 10.0.0.2 5001 typ host", false},
           Case{"candidate:1 1 udp", false},
           Case{"", false},
       }) {
    EXPECT_EQ(UsableRemoteCandidate(c.line), c.usable) << c.line;
  }
}

}  // namespace
}  // namespace vls::session::webrtc
