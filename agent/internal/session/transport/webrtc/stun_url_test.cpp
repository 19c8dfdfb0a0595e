/*
 * Checks the parser against a table of URLs and expected servers, with nullopt for a refusal, then
 * checks that the list search skips unusable entries and keeps the list's order.
 */
#include "agent/internal/session/transport/webrtc/stun_url.hpp"

#include <gtest/gtest.h>

namespace vls::session::webrtc {
namespace {

TEST(StunUrlTest, ReadsStunUrls) {
  struct Case {
    std::string url;
    std::optional<StunServer> want;
  };
  for (const Case& c : {
           // The default port is written out, so changing it in StunServer makes this case fail.
           Case{"stun:stun.example.net", StunServer{"stun.example.net", 3478}},
           Case{"stun:stun.example.net:19302", StunServer{"stun.example.net", 19302}},
           Case{"STUN:10.0.0.1:1", StunServer{"10.0.0.1", 1}},
           Case{"stun:[2001:db8::1]:3479", StunServer{"2001:db8::1", 3479}},
           Case{"stun:[2001:db8::1]", StunServer{"2001:db8::1", 3478}},
           Case{"stuns:stun.example.net", std::nullopt},
           Case{"turn:turn.example.net", std::nullopt},
           Case{"stun:", std::nullopt},
           Case{"stun::3478", std::nullopt},
           Case{"stun:host:", std::nullopt},
           Case{"stun:host:0", std::nullopt},
           Case{"stun:host:65536", std::nullopt},
           Case{"stun:host:12x", std::nullopt},
           Case{"stun:host?transport=udp", std::nullopt},
           Case{"stun:user@host", std::nullopt},
           Case{"stun:2001:db8::1", std::nullopt},
           Case{"stun:[]:3478", std::nullopt},
       }) {
    // The URL is printed on failure because all the cases share this one line.
    EXPECT_EQ(ParseStunUrl(c.url), c.want) << c.url;
  }
}

TEST(StunUrlTest, TakesTheFirstUsableUrl) {
  // "turn:a" has another scheme and "stun:" has no host, so the third entry wins. "stun:c" would
  // parse too, which shows that the search stops at the first match.
  EXPECT_EQ(FirstStunServer({"turn:a", "stun:", "stun:b:5", "stun:c"}), (StunServer{"b", 5}));
  EXPECT_EQ(FirstStunServer({"turn:a"}), std::nullopt);
  EXPECT_EQ(FirstStunServer({}), std::nullopt);
}

}  // namespace
}  // namespace vls::session::webrtc
