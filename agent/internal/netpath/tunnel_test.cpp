// The fallback tunnel end to end: the relay peer (TLS WebSocket) relays to the TLS peer that
// requires the device certificate, and the caller's TLS runs inside the tunnel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/netpath/device_tls_for_tests.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/netpath/tls.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::netpath {
namespace {

namespace pl = platform;
using config::testing::PoolFromFile;
using ::testing::HasSubstr;

// Sets up a path that can only work through the relay: the gateway's name leads to loopback, the
// tests dial it on a port where nothing listens, and the real TLS backend is known to the relay
// alone. Dialers, timers and the inner handshake share clock_, so a test can end the tunnel period
// at will.
class TunnelTest : public DeviceTlsFixture {
 protected:
  void SetUp() override {
    DeviceTlsFixture::SetUp();
    if (HasFatalFailure()) return;
    backend_ = StartTlsPeer({"--name", "agent.example.test"});
    ASSERT_NE(backend_->Port("TLS"), 0);
    // A port with nothing listening, for the gateway's direct path.
    PeerProcess gone("connect_proxy.py", {}, {"PROXY"});
    // Only the number is kept: gone is destroyed when SetUp returns, which leaves the port without
    // a listener.
    closed_port_ = std::to_string(gone.Port("PROXY"));

    pl::WriteFileForTests(pl::HostsFileForTests(temp_.path()),
                          "127.0.0.1 agent.example.test remote.example.test\n");
  }

  // The mode tells the relay how to answer the upgrade. A second call replaces relay_, so a dialer
  // from an earlier call no longer has its relay.
  std::unique_ptr<Dialer> StartRelay(const std::string& mode) {
    relay_ = std::make_unique<PeerProcess>(
        "tunnel_relay.py",
        std::vector<std::string>{"--mode", mode, "--name", "remote.example.test", "--ca-out",
                                 pl::HostPathForTests(temp_.path() / "relay-ca.pem"), "--backend",
                                 "127.0.0.1:" + std::to_string(backend_->Port("TLS"))},
        std::vector<std::string>{"RELAY"});
    // The ASSERT macros need a function returning void, so this one can only record the failure
    // and carry on.
    EXPECT_NE(relay_->Port("RELAY"), 0);
    Dialer::Options options;
    options.host_names = pl::NewHostsFileNames(pl::HostsFileForTests(temp_.path()));
    options.clock = &clock_;
    // The relay writes this CA file itself, hence the read after its port is known.
    options.tunnel_roots = PoolFromFile(temp_.path() / "relay-ca.pem");
    // The relay listens on a free port rather than 443, so the rule names that port.
    std::string port = std::to_string(relay_->Port("RELAY"));
    options.tunnel_for = [port](std::string_view host) -> std::optional<std::string> {
      // The default rule still decides which hosts have a tunnel; only the address is replaced,
      // and a host without one stays without.
      auto url = defaultTunnelFor(host);
      if (!url) return url;
      return "wss://remote.example.test:" + port + "/relay/v1/agent-tunnel";
    };
    return std::make_unique<Dialer>(std::move(options));
  }

  base::FakeClock clock_{base::Time::Unix(1700000000)};
  std::unique_ptr<PeerProcess> backend_, relay_;
  std::string closed_port_;
};

TEST_F(TunnelTest, GatewayReachedThroughTheTunnelWithTheDeviceCertificate) {
  auto dialer = StartRelay("select");
  // The direct attempt meets the closed port, which is what makes the dialer turn to the relay.
  auto conn = dialer->DialContext(base::Background(), "tcp", "agent.example.test:" + closed_port_);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_TRUE(dialer->UsingTunnel());

  auto cert = key_->TLSCertificate(chain_);
  ASSERT_TRUE(cert);
  TLSConfig config;
  config.roots = PoolFromFile(ServerCaFile());
  config.certificate = *cert;
  auto context = NewClientContext(config);
  ASSERT_TRUE(context);
  // This second TLS session runs inside the first. The outer one ends at the relay, while this one
  // ends at the backend, which is where the device certificate is checked.
  auto tls = TLSClient(base::Background(), *conn, *context, "agent.example.test",
                       kTLSHandshakeTimeout, clock_);
  ASSERT_TRUE(tls) << tls.error().message();
  std::string line;
  std::array<char, 64> buf{};
  while (line.find('\n') == std::string::npos) {
    // One read may bring only part of the greeting, so the pieces are joined until the newline.
    auto n = tls->Read(base::Background(), buf);
    ASSERT_TRUE(n) << n.error().message();
    line.append(buf.data(), *n);
  }
  EXPECT_EQ(line, "hello device-1\n");
  tls->Close();

  // The choice of the tunnel is remembered for a period measured on the dialer's clock, so moving
  // the clock by that period ends it.
  clock_.Advance(kTunnelPeriod);
  EXPECT_FALSE(dialer->UsingTunnel());
}

TEST_F(TunnelTest, RelayWithoutTheSubprotocol) {
  // Both modes must fail alike, since DialTunnel accepts nothing but the exact name it offered.
  for (std::string mode : {"missing", "other"}) {
    auto dialer = StartRelay(mode);
    auto conn =
        dialer->DialContext(base::Background(), "tcp", "agent.example.test:" + closed_port_);
    ASSERT_FALSE(conn) << mode;
    EXPECT_THAT(conn.error().message(),
                HasSubstr(" (repli par le port 443 : tunnel : sous-protocole refusé)"));
    // A tunnel that failed must not be remembered as the working path.
    EXPECT_FALSE(dialer->UsingTunnel());
  }
}

TEST_F(TunnelTest, RelayRefusingTheUpgrade) {
  auto dialer = StartRelay("reject");
  auto conn = dialer->DialContext(base::Background(), "tcp", "agent.example.test:" + closed_port_);
  ASSERT_FALSE(conn);
  // The refusal comes from the WebSocket handshake and keeps its prefix, unlike the subprotocol
  // error that DialTunnel makes itself.
  EXPECT_THAT(conn.error().message(), HasSubstr("(repli par le port 443 : websocket: "));
}

TEST_F(TunnelTest, MessageOverTheReadLimitEndsTheStream) {
  auto dialer = StartRelay("big");
  auto conn = dialer->DialContext(base::Background(), "tcp", "agent.example.test:" + closed_port_);
  // Dialling succeeds because the oversized message is met only when the stream is read.
  ASSERT_TRUE(conn) << conn.error().message();
  std::array<char, 1024> buf{};
  auto n = conn->Read(base::Background(), buf);
  ASSERT_FALSE(n);
  // ErrEOF would look like a normal end of the data, so going over the limit must give another
  // error.
  EXPECT_FALSE(base::Is(n.error(), ErrEOF));
  conn->Close();
}

}  // namespace
}  // namespace vls::netpath
