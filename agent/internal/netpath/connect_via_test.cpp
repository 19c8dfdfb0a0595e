/*
 * Exercises the CONNECT exchange against a real peer process, connect_proxy.py, which plays the
 * proxy in a chosen mode and also runs an echo listener as the destination. A table of cases
 * covers replies that open the tunnel and replies that must end in an error, and one test drives
 * the 30 s limit with a fake clock. Working tunnels are proved by sending "ping" and reading it
 * back through the returned connection.
 */
#include "agent/internal/netpath/connect_via.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/netpath/proxy_rules.hpp"

namespace vls::netpath {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

boost::urls::url Url(const std::string& text) { return *proxyURL(text); }

// Reads until `want` bytes have come, because one Read may give fewer; an error or the end of the
// stream stops it early, and the caller's comparison then shows what is missing.
std::string ReadSome(const Conn& conn, size_t want) {
  std::string out;
  std::array<char, 256> buf{};
  while (out.size() < want) {
    auto n = conn.Read(base::Background(), buf);
    if (!n) break;
    out.append(buf.data(), *n);
  }
  return out;
}

TEST(ProxyHostPortTest, DefaultPorts) {
  EXPECT_EQ(proxyHostPort(Url("https://p1")), "p1:443");
  EXPECT_EQ(proxyHostPort(Url("p1")), "p1:80");
  EXPECT_EQ(proxyHostPort(Url("http://p1:3128")), "p1:3128");
  EXPECT_EQ(proxyHostPort(Url("http://[::1]:3128")), "[::1]:3128");
  EXPECT_EQ(proxyHostPort(Url("http://[::1]")), "[::1]:80");
}

struct ProxyCase {
  std::string mode;
  std::vector<std::string> proxy_args;
  std::string credentials;  // user[:password]@ in the proxy URL, or ""
  std::string want_error;   // "" for a working tunnel
  std::string greeting;     // what the tunnel gives first
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.mode << " " << c.credentials; }

class ConnectViaTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ConnectViaTest, Exchange) {
  const ProxyCase& c = GetParam();
  std::vector<std::string> args = {"--mode", c.mode, "--echo"};
  args.insert(args.end(), c.proxy_args.begin(), c.proxy_args.end());
  PeerProcess proxy("connect_proxy.py", args, {"ECHO", "PROXY"});
  ASSERT_NE(proxy.Port("PROXY"), 0);
  std::string port = std::to_string(proxy.Port("PROXY"));
  auto url = Url("http://" + c.credentials + "127.0.0.1:" + port);
  std::string destination = "127.0.0.1:" + std::to_string(proxy.Port("ECHO"));

  auto conn = connectVia(base::Background(), url, destination, nullptr, base::SystemClock());
  if (!c.want_error.empty()) {
    ASSERT_FALSE(conn);
    std::string text = conn.error().message();
    EXPECT_THAT(text, HasSubstr(c.want_error));
    // The password of the table must not leak into the text, even when the proxy turns it down.
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    return;
  }
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_FALSE(conn->Write(base::Background(), "ping"));
  // For "AHEAD:" this waits for 6 + 4 bytes and shows that what came before the echo is delivered
  // first.
  EXPECT_EQ(ReadSome(*conn, c.greeting.size() + 4), c.greeting + "ping");
  conn->Close();
}

// Modes repeat in the table, "auth" four times, so the index is added to keep the generated test
// names unique, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ConnectViaTest,
    ::testing::Values(
        ProxyCase{"plain", {}, "", "", ""}, ProxyCase{"http10", {}, "", "", ""},
        ProxyCase{"ahead", {}, "", "", "AHEAD:"},
        ProxyCase{"auth", {"--user", "agent", "--password", "s3cret"}, "agent:s3cret@", "", ""},
        // A user name without a password sends "user:".
        ProxyCase{"auth", {"--user", "agent", "--password", ""}, "agent@", "", ""},
        ProxyCase{"auth", {"--user", "agent", "--password", "s3cret"}, "", "proxy 127.0.0.1:", ""},
        ProxyCase{"auth",
                  {"--user", "agent", "--password", "other"},
                  "agent:s3cret@",
                  " : 407 Proxy Authentication Required",
                  ""},
        ProxyCase{"refuse", {}, "", " : 403 Forbidden", ""},
        ProxyCase{"bad", {}, "", "malformed HTTP", ""}),
    [](const auto& info) { return info.param.mode + std::to_string(info.index); });

TEST(ConnectViaDeadlineTest, SlowProxyEndsAfterThirtySecondsOfTheClock) {
  PeerProcess proxy("connect_proxy.py", {"--mode", "slow", "--echo"}, {"ECHO", "PROXY"});
  ASSERT_NE(proxy.Port("PROXY"), 0);
  base::FakeClock clock(base::Time::Unix(1700000000));
  auto url = Url("http://127.0.0.1:" + std::to_string(proxy.Port("PROXY")));
  base::Result<Conn> result;
  std::thread dial([&] {
    result = connectVia(base::Background(), url, "127.0.0.1:" + std::to_string(proxy.Port("ECHO")),
                        nullptr, clock);
  });
  // The deadline must be armed before the clock moves: a timer created after the 29 s step would
  // end at 59 s, and the join below would hang.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(std::chrono::seconds(29));
  EXPECT_EQ(clock.PendingTimers(), 1u);  // still waiting for the reply
  clock.Advance(std::chrono::seconds(1));
  dial.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::ErrDeadlineExceeded)) << result.error().message();
}

}  // namespace
}  // namespace vls::netpath
