/*
 * Checks the TLS client against a real peer process that asks for the device certificate. The
 * fixture starts the peer and loads its CA into a pool; its Handshake helper then builds a
 * context, dials the peer on loopback and runs TLSClient, so a failure in any of these steps
 * reaches the test as one error. The tests vary the certificate, the pool and the name one at a
 * time. The time-out test stands apart: it uses a peer that stays silent and a fake clock, so no
 * real time is waited for.
 */
#include "agent/internal/netpath/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <array>
#include <sstream>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/netpath/device_tls_for_tests.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/netpath/tcp.hpp"

namespace vls::netpath {
namespace {

namespace ct = config::testing;
using config::testing::PoolFromFile;
using ::testing::HasSubstr;

// A failed read ends the loop with whatever came before it, so a broken connection shows up as a
// wrong text in the comparison. Bytes that arrive after the newline in the same read are returned
// too.
std::string ReadLine(const Conn& conn) {
  std::string out;
  std::array<char, 64> buf{};
  while (out.find('\n') == std::string::npos) {
    auto n = conn.Read(base::Background(), buf);
    if (!n) break;
    out.append(buf.data(), *n);
  }
  return out;
}

// The device key in the key storage, its certificate from a client CA of the test, and the
// TLS 1.3 peer that requires a client certificate from that CA.
class DeviceTlsTest : public DeviceTlsFixture {
 protected:
  void SetUp() override {
    DeviceTlsFixture::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be looked for here
    // before the peer is started.
    if (HasFatalFailure()) return;
    peer_ = StartTlsPeer();
    ASSERT_NE(peer_->Port("TLS"), 0);
    server_roots_ = PoolFromFile(ServerCaFile());
    ASSERT_EQ(server_roots_.size(), 1u);
  }

  base::Result<Conn> Handshake(const TLSConfig& config, const std::string& name) {
    auto context = NewClientContext(config);
    if (!context) return base::Fail(context.error());
    auto raw =
        DialTcp(base::Background(), nullptr, "127.0.0.1", std::to_string(peer_->Port("TLS")));
    if (!raw) return base::Fail(raw.error());
    return TLSClient(base::Background(), *raw, *context, name);
  }

  std::unique_ptr<PeerProcess> peer_;
  config::CertPool server_roots_;
};

TEST_F(DeviceTlsTest, DeviceKeySignsTheClientHandshake) {
  auto cert = key_->TLSCertificate(chain_);
  ASSERT_TRUE(cert) << cert.error().message();
  TLSConfig config;
  config.roots = server_roots_;
  config.certificate = *cert;
  auto conn = Handshake(config, "localhost");
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(ReadLine(*conn), "hello device-1\n");
  // Write returns an error, so false means that it succeeded.
  ASSERT_FALSE(conn->Write(base::Background(), "ping\n"));
  EXPECT_EQ(ReadLine(*conn), "ping\n");
  conn->Close();
}

TEST_F(DeviceTlsTest, WithoutClientCertificateTheServerRefuses) {
  TLSConfig config;
  config.roots = server_roots_;
  auto conn = Handshake(config, "localhost");
  // TLS 1.3 reports the refusal at the first read, after the handshake.
  if (conn) {
    std::array<char, 64> buf{};
    EXPECT_FALSE(conn->Read(base::Background(), buf));
  }
}

TEST_F(DeviceTlsTest, ChainOfAnotherKeyIsRefused) {
  ct::KeyPtr other = ct::NewKey();
  // The certificate is properly issued by ca_, which leaves its public key, not that of key_, as
  // the reason for the refusal.
  std::string other_chain = ct::Pem(
      ct::NewCertificate("device-2", other.get(), ct::Kind::kLeaf, ca_.get(), ca_key_.get()).get());
  auto cert = key_->TLSCertificate(other_chain);
  ASSERT_FALSE(cert);
  EXPECT_EQ(cert.error().message(), "le certificat ne correspond pas à la clé de l'agent");

  // Forced together by hand, OpenSSL refuses the pair before any handshake.
  auto good = key_->TLSCertificate(chain_);
  ASSERT_TRUE(good);
  identity::ClientCertificate forced = *good;
  // The BIO reads other_chain in place, so the string must live until BIO_free.
  BIO* bio = BIO_new_mem_buf(other_chain.data(), static_cast<int>(other_chain.size()));
  forced.chain = {
      std::shared_ptr<X509>(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free)};
  BIO_free(bio);
  TLSConfig config;
  config.roots = server_roots_;
  config.certificate = forced;
  auto context = NewClientContext(config);
  ASSERT_FALSE(context);
  EXPECT_THAT(context.error().message(), HasSubstr("certificat client"));
}

TEST_F(DeviceTlsTest, ServerOutsideThePoolOrWithAnotherNameIsRefused) {
  auto cert = key_->TLSCertificate(chain_);
  ASSERT_TRUE(cert);
  TLSConfig config;
  config.certificate = *cert;
  // An unrelated CA is added because an empty pool would mean the system's roots.
  config.roots.Add(ct::NewCertificate("unrelated", ca_key_.get(), ct::Kind::kCA));
  auto untrusted = Handshake(config, "localhost");
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().message(), HasSubstr("tls: certificat refusé"));

  // This pool is the right one for the server, so only the name is left to refuse.
  config.roots = server_roots_;
  auto misnamed = Handshake(config, "agent.example.test");
  ASSERT_FALSE(misnamed);
  EXPECT_THAT(misnamed.error().message(), HasSubstr("tls: certificat refusé"));
}

TEST(TlsHandshakeTimeoutTest, EndsOnTheClock) {
  // A listener that never speaks TLS: the handshake waits until the clock passes 15 s.
  PeerProcess proxy("connect_proxy.py", {"--mode", "slow"}, {"PROXY"});
  ASSERT_NE(proxy.Port("PROXY"), 0);
  auto raw = DialTcp(base::Background(), nullptr, "127.0.0.1", std::to_string(proxy.Port("PROXY")));
  ASSERT_TRUE(raw);
  auto context = NewClientContext(TLSConfig{});
  ASSERT_TRUE(context);
  base::FakeClock clock(base::Time::Unix(1700000000));
  base::Result<Conn> result;
  // TLSClient blocks its caller, so it runs on a thread of its own while this one moves the clock.
  std::thread t([&] {
    result =
        TLSClient(base::Background(), *raw, *context, "localhost", kTLSHandshakeTimeout, clock);
  });
  // The handshake must have set its timer first. If the clock moved earlier, the deadline would be
  // counted from the new time and stay 15 s away.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(kTLSHandshakeTimeout);
  // The join also makes the thread's write to result visible here.
  t.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "tls: délai de poignée de main dépassé");
}

}  // namespace
}  // namespace vls::netpath
