// The stack of this build on its own, on Linux and under wine alike: it answers an offer and
// gathers its candidates, with the GLib loop, libnice, OpenSSL and usrsctp of the build. Every
// address is a loopback one, and nothing listens at the viewer's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/session/transport/webrtc/stack.hpp"

namespace vls::session::webrtc {
namespace {

using namespace std::chrono_literals;

// aiortc 1.4's offer form (testdata/aiortc-1.4-offer.sdp) with a loopback viewer.
constexpr const char* kOffer =
    "v=0\r\n"
    "o=- 4006409021 4006409021 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=msid-semantic:WMS *\r\n"
    "m=application 9 DTLS/SCTP 5000\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "a=mid:0\r\n"
    "a=sctpmap:5000 webrtc-datachannel 65535\r\n"
    "a=max-message-size:65536\r\n"
    "a=candidate:af27b904e6408300259d80f63323e9c7 1 udp 2130706431 127.0.0.1 9 typ host\r\n"
    "a=end-of-candidates\r\n"
    "a=ice-ufrag:JfOp\r\n"
    "a=ice-pwd:wWietbu4Y502I1EanKknT7\r\n"
    "a=fingerprint:sha-256 49:82:9C:9D:AC:14:6D:73:80:29:3C:62:04:D5:0C:23:C7:04:9D:FE:8E:31:BF:"
    "FA:CB:F9:EB:A3:3F:3C:15:5F\r\n"
    "a=setup:actpass\r\n";

struct Gathered {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Candidate> candidates;
  bool ended = false;
};

TEST(RtcStackTest, AnswersAnOfferAndGathersItsLoopbackCandidates) {
  Settings settings;
  settings.stun_urls = {"stun:127.0.0.1:3478"};
  settings.include_loopback = true;
  Gathered gathered;
  PeerHandlers handlers;
  handlers.on_candidate = [&](const Candidate& c) {
    std::lock_guard lock(gathered.mu);
    if (c.candidate.empty()) {
      gathered.ended = true;
    } else {
      gathered.candidates.push_back(c);
    }
    gathered.cv.notify_all();
  };
  auto pc = NewStack()->NewPeerConnection(settings, std::move(handlers));
  ASSERT_TRUE(pc) << pc.error().message();
  ASSERT_FALSE((*pc)->SetRemoteDescription(kOffer));
  auto answer = (*pc)->CreateAnswer();
  ASSERT_TRUE(answer) << answer.error().message();
  // The device is the DTLS client for an "actpass" offer, with a certificate of its own.
  EXPECT_NE(answer->find("a=setup:active"), std::string::npos) << *answer;
  EXPECT_NE(answer->find("a=fingerprint:sha-256 "), std::string::npos) << *answer;
  ASSERT_FALSE((*pc)->SetLocalDescription(*answer));

  std::unique_lock lock(gathered.mu);
  // A safety net of 90 s against a hang; the end of gathering is what is checked.
  ASSERT_TRUE(gathered.cv.wait_for(lock, 90s, [&] { return gathered.ended; }));
  bool loopback_host = false;
  for (const Candidate& c : gathered.candidates) {
    EXPECT_EQ(c.candidate.rfind("candidate:", 0), 0u) << c.candidate;
    // The transport's name is case-insensitive in SDP; this stack writes "UDP".
    EXPECT_NE(c.candidate.find(" UDP "), std::string::npos) << c.candidate;
    EXPECT_EQ(c.mid, "0");
    loopback_host = loopback_host || (c.candidate.find(" 127.0.0.1 ") != std::string::npos &&
                                      c.candidate.find(" typ host") != std::string::npos);
  }
  EXPECT_TRUE(loopback_host) << gathered.candidates.size() << " candidates";
  lock.unlock();
  (*pc)->Close();
}

}  // namespace
}  // namespace vls::session::webrtc
