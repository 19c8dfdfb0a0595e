/*
 * Runs the transport against real HTTP server and proxy processes on loopback. The fixture's hosts
 * file gives the dialer its names, so the certificate check can use a host name without DNS. The
 * tests cover a TLS exchange with a pinned pool, the body limits of RoundTrip and Download on
 * either side of their boundary, and a plain request sent through a proxy. Each test waits for the
 * port of its peers before it builds a URL from it.
 */
#include "agent/internal/netpath/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::netpath {
namespace {

namespace pl = platform;
using ::testing::HasSubstr;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::WriteFileForTests(pl::HostsFileForTests(temp_.path()), "127.0.0.1 updates.example.test\n");
  }
  // Each call gives a dialer of its own, which the test must keep alive as long as the transports
  // that refer to it. Only the proxy test passes an environment.
  std::unique_ptr<Dialer> NewDialer(std::shared_ptr<pl::Environment> env = nullptr) {
    Dialer::Options options;
    options.host_names = pl::NewHostsFileNames(pl::HostsFileForTests(temp_.path()));
    options.environment = std::move(env);
    return std::make_unique<Dialer>(std::move(options));
  }
  pl::TempDirForTests temp_;
};

TEST_F(TransportTest, HttpsRequestWithThePinnedPoolAndNoRedirect) {
  PeerProcess server(
      "http_server.py",
      {"--ca-out", pl::HostPathForTests(temp_.path() / "ca.pem"), "--name", "updates.example.test"},
      {"HTTP"});
  ASSERT_NE(server.Port("HTTP"), 0);
  TLSConfig tls;
  // The server process writes this file, so it is read only after the port is known.
  tls.roots = config::testing::PoolFromFile(temp_.path() / "ca.pem");
  // An empty pool would mean the system's roots, and the requests below would then fail for a
  // misleading reason.
  ASSERT_FALSE(tls.roots.empty());
  auto dialer = NewDialer();
  Transport transport(*dialer, tls);
  std::string base = "https://updates.example.test:" + std::to_string(server.Port("HTTP"));

  auto hello = transport.RoundTrip(base::Background(), {"GET", base + "/hello", {}, ""});
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello");
  // The Host value keeps the port because the URL names one.
  EXPECT_EQ(hello->Header("x-host"), "updates.example.test:" + std::to_string(server.Port("HTTP")));

  auto redirect = transport.RoundTrip(base::Background(), {"GET", base + "/redirect", {}, ""});
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  // The relative target comes back untouched, since the transport neither resolves nor follows it.
  EXPECT_EQ(redirect->Header("Location"), "/hello");

  auto echo = transport.RoundTrip(
      base::Background(), {"POST", base + "/echo", {{"Content-Type", "text/plain"}}, "abc"});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "abc");

  // Without the pool the server's certificate is refused.
  Transport untrusted(*dialer, TLSConfig{});
  auto refused = untrusted.RoundTrip(base::Background(), {"GET", base + "/hello", {}, ""});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("tls: certificat refusé"));
}

// At most `max_body` bytes of a body are read and kept; `truncated` tells the body went on.
TEST_F(TransportTest, ABodyIsReadUpToItsLimitAndKept) {
  PeerProcess server("http_server.py", {}, {"HTTP"});
  ASSERT_NE(server.Port("HTTP"), 0);
  auto dialer = NewDialer();
  Transport transport(*dialer, TLSConfig{});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port("HTTP"));
  struct Case {
    const char* path;
    size_t limit;
    size_t kept;
    bool truncated;
  };
  // The number in the path is the body's length. Limits are tried at one byte below, equal and far
  // above; the chunked answers announce no total length, so for them the end is known only when
  // the last chunk is read.
  for (const Case& c :
       {Case{"/bytes/5", 10, 5, false}, Case{"/bytes/10", 10, 10, false},
        Case{"/bytes/11", 10, 10, true}, Case{"/bytes/3000000", 262144, 262144, true},
        Case{"/chunked/10", 10, 10, false}, Case{"/chunked/300000", 262144, 262144, true}}) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    auto got = transport.RoundTrip(base::Background(), {"GET", base + c.path, {}, ""}, c.limit);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, std::string(c.kept, 'x'));
    EXPECT_EQ(got->truncated, c.truncated);
  }
}

// A download hands the body over in pieces, at most `max_body` bytes of it; another status
// than 200 comes back with its head alone, and an error of the sink stops the reading.
TEST_F(TransportTest, ADownloadHandsTheBodyOverInPiecesUpToItsLimit) {
  PeerProcess server("http_server.py", {}, {"HTTP"});
  ASSERT_NE(server.Port("HTTP"), 0);
  auto dialer = NewDialer();
  Transport transport(*dialer, TLSConfig{});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port("HTTP"));
  struct Case {
    const char* path;
    size_t limit;
    int status;
    size_t kept;
    bool truncated;
  };
  // 3000000 bytes need at least 46 pieces of 65536, which exercises the loop, and 3000001 passes
  // the same limit by a single byte. The 404 has kept 0 and no mark because its body is not read.
  for (const Case& c :
       {Case{"/bytes/0", 10, 200, 0, false}, Case{"/bytes/10", 10, 200, 10, false},
        Case{"/bytes/11", 10, 200, 10, true}, Case{"/bytes/3000000", 3000000, 200, 3000000, false},
        Case{"/bytes/3000001", 3000000, 200, 3000000, true},
        Case{"/chunked/300000", 300000, 200, 300000, false}, Case{"/missing", 10, 404, 0, false}}) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    std::string body;
    size_t largest = 0;
    auto got = transport.Download(
        base::Background(), {"GET", base + c.path, {}, ""},
        [&](std::string_view piece) {
          body.append(piece);
          // The largest piece seen is kept to check that no more than 64 KiB is handed over at
          // once.
          largest = std::max(largest, piece.size());
          return base::Error();
        },
        c.limit);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(body, std::string(c.kept, 'x'));
    EXPECT_LE(largest, 64u * 1024);
    EXPECT_EQ(got->truncated, c.truncated);
    EXPECT_TRUE(got->body.empty());
  }
  // The body is longer than one piece, so some of it is still to come when the sink fails at its
  // first call. The message must come back with nothing added.
  auto refused = transport.Download(
      base::Background(), {"GET", base + "/bytes/300000", {}, ""},
      [](std::string_view) { return base::New("disque plein"); }, 300000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "disque plein");
}

TEST_F(TransportTest, PlainRequestThroughTheEnvironmentProxy) {
  PeerProcess server("http_server.py", {}, {"HTTP"});
  PeerProcess proxy("connect_proxy.py", {"--mode", "plain"}, {"PROXY"});
  ASSERT_NE(server.Port("HTTP"), 0);
  ASSERT_NE(proxy.Port("PROXY"), 0);
  auto env = std::make_shared<pl::FakeEnvironment>();
  // HTTPS_PROXY is the variable set although the URL is plain http: the proxy is expected to apply
  // to this request too.
  env->Set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.Port("PROXY")));
  auto dialer = NewDialer(env);
  Transport transport(*dialer, TLSConfig{});
  // The proxy accepts "destination.test" and sends it to 127.0.0.1.
  auto hello = transport.RoundTrip(
      base::Background(),
      {"GET", "http://destination.test:" + std::to_string(server.Port("HTTP")) + "/hello", {}, ""});
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(hello->body, "hello");
}

}  // namespace
}  // namespace vls::netpath
