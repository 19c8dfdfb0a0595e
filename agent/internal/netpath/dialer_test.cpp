#include "agent/internal/netpath/dialer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/netpath/tcp.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::netpath {
namespace {

namespace pl = platform;
using base::testing::Eventually;
using ::testing::HasSubstr;

std::string Text(const ProxyChoice& choice) {
  return choice ? std::string(choice->buffer()) : std::string("DIRECT");
}

TEST(DefaultTunnelForTest, Hosts) {
  EXPECT_EQ(defaultTunnelFor("agent.example.net").value_or(""),
            "wss://remote.example.net/relay/v1/agent-tunnel");
  EXPECT_FALSE(defaultTunnelFor("Agent.example.net"));
  EXPECT_FALSE(defaultTunnelFor("myagent.example.net"));
  EXPECT_FALSE(defaultTunnelFor("10.0.0.1"));
  EXPECT_FALSE(defaultTunnelFor("example.net"));
}

// Proxy settings a test sets, counting the calls.
class ScriptedProxySettings final : public pl::ProxySettings {
 public:
  // The defaults describe a system with nothing configured, which ends in a direct connection; a
  // test changes just the fields it needs. The script fails by default, so a test that wants its
  // answer must set it.
  bool has_user = true;
  base::Result<pl::IeProxyConfig> user = pl::IeProxyConfig{};
  base::Result<pl::ProxyInfo> machine = pl::ProxyInfo{};
  base::Result<pl::ProxyInfo> script = base::Fail(base::New("no script"));
  // Atomic because the test touches them while the dialer's detached script task runs ProxyForUrl
  // on another thread.
  std::atomic<bool> script_blocks{false};
  std::atomic<int> user_calls{0}, script_calls{0};
  pl::AutoProxyOptions last_options;
  std::string last_url;

  bool HasCurrentUserConfig() const override { return has_user; }
  base::Result<pl::IeProxyConfig> CurrentUserConfig() override {
    ++user_calls;
    return user;
  }
  base::Result<pl::ProxyInfo> DefaultConfig() override { return machine; }
  base::Result<pl::ProxyInfo> ProxyForUrl(std::string_view, std::string_view url,
                                          const pl::AutoProxyOptions& options,
                                          const pl::ProxyTimeouts&) override {
    // Counted before the blocking loop, so a test can see that the task has arrived while it is
    // still held there.
    ++script_calls;
    last_options = options;
    last_url = std::string(url);
    while (script_blocks) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return script;
  }
};

pl::ProxyInfo Named(std::string proxy, std::string bypass = "") {
  pl::ProxyInfo info;
  info.access_type = pl::ProxyInfo::kAccessTypeNamedProxy;
  info.proxy = std::move(proxy);
  info.proxy_bypass = std::move(bypass);
  return info;
}

class ProxyForTest : public ::testing::Test {
 protected:
  // Built on demand, after the test has filled env_ and settings_; the Dialer shares both, so
  // later changes reach it unless it has already read or cached the value.
  std::unique_ptr<Dialer> NewDialer() {
    Dialer::Options options;
    options.environment = env_;
    options.proxy_settings = settings_;
    options.clock = &clock_;
    return std::make_unique<Dialer>(std::move(options));
  }
  base::FakeClock clock_{base::Time::Unix(1700000000)};
  std::shared_ptr<pl::FakeEnvironment> env_ = std::make_shared<pl::FakeEnvironment>();
  std::shared_ptr<ScriptedProxySettings> settings_ = std::make_shared<ScriptedProxySettings>();
};

TEST_F(ProxyForTest, EnvironmentFirstAndReadOnce) {
  env_->Set("https_proxy", "envproxy:3128");
  env_->Set("NO_PROXY", "skip.example");
  settings_->machine = Named("machine:8080");
  auto dialer = NewDialer();
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), "http://envproxy:3128");
  // "a.skip.example" matches the NO_PROXY entry "skip.example", which rules out the environment's
  // proxy but not the system's.
  EXPECT_EQ(Text(*dialer->ProxyFor("a.skip.example:443")), "http://machine:8080");
  env_->Set("https_proxy", "changed:1");
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), "http://envproxy:3128");
  EXPECT_EQ(dialer->ProxyFor("gw.example").error().message(),
            "address gw.example: missing port in address");
}

TEST_F(ProxyForTest, SystemOrder) {
  struct Case {
    std::string name;
    std::function<void(ScriptedProxySettings&)> set;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto&) {}, "DIRECT"},
      {"machine", [](auto& s) { s.machine = Named("m:1"); }, "http://m:1"},
      {"machine not named",
       [](auto& s) {
         // The proxy text is there, but the access type is not the named one, so it is ignored.
         s.machine = Named("m:1");
         s.machine->access_type = 1;
       },
       "DIRECT"},
      {"user static over machine",
       [](auto& s) {
         s.user->proxy = "u:2";
         s.machine = Named("m:1");
       },
       "http://u:2"},
      {"user bypass",
       [](auto& s) {
         s.user->proxy = "u:2";
         // "gw.example" matches "*.example", and the user's direct verdict is final: the machine's
         // proxy is not tried.
         s.user->proxy_bypass = "*.example";
         s.machine = Named("m:1");
       },
       "DIRECT"},
      {"script answer first",
       [](auto& s) {
         s.user->auto_detect = true;
         s.user->proxy = "u:2";
         // pickProxy also accepts the "PROXY host:port" form and turns it into an http URL.
         s.script = Named("PROXY pac:8080");
       },
       "http://pac:8080"},
      {"script says direct",
       [](auto& s) {
         s.user->auto_config_url = "http://wpad/proxy.pac";
         s.user->proxy = "u:2";
         // A successful answer without a proxy differs from a failed script: it means direct and
         // hides the static list.
         s.script = pl::ProxyInfo{};
       },
       "DIRECT"},
      {"script fails: static list",
       [](auto& s) {
         s.user->auto_detect = true;
         s.user->proxy = "u:2";
       },
       "http://u:2"},
      {"user call fails: machine",
       [](auto& s) {
         s.user = base::Fail(base::New("x"));
         s.machine = Named("m:1");
       },
       "http://m:1"},
      {"old system without the user call",
       [](auto& s) {
         // has_user stops lookupProxy at its first test, before the machine's configuration.
         s.has_user = false;
         s.machine = Named("m:1");
       },
       "DIRECT"},
  };
  for (const Case& c : cases) {
    // Each row gets fresh settings and a fresh Dialer, because a kept one would answer the shared
    // destination from its cache.
    settings_ = std::make_shared<ScriptedProxySettings>();
    c.set(*settings_);
    auto dialer = NewDialer();
    EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), c.want) << c.name;
  }
}

TEST_F(ProxyForTest, ScriptOptions) {
  settings_->user->auto_detect = true;
  settings_->user->auto_config_url = "http://wpad/proxy.pac";
  settings_->script = Named("pac:1");
  auto dialer = NewDialer();
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:8443")), "http://pac:1");
  EXPECT_EQ(settings_->last_url, "https://gw.example:8443/");
  // 3 is the sum of the configuration-URL and auto-detect bits: with both settings on, both ways
  // go into one call.
  EXPECT_EQ(settings_->last_options.flags, 3u);
  EXPECT_EQ(settings_->last_options.auto_detect_flags, 3u);
  EXPECT_EQ(settings_->last_options.auto_config_url, "http://wpad/proxy.pac");
  EXPECT_TRUE(settings_->last_options.auto_logon_if_challenged);
}

TEST_F(ProxyForTest, CachedFiveMinutesPerDestination) {
  settings_->user->proxy = "u:2";
  auto dialer = NewDialer();
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), "http://u:2");
  settings_->user->proxy = "u:3";
  // At 4 min 59 s the old answer still stands, though the setting has changed.
  clock_.Advance(std::chrono::minutes(5) - std::chrono::seconds(1));
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), "http://u:2");
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:8443")), "http://u:3");  // another destination
  // An age of exactly 5 minutes is already too old, since the cache asks for less than the
  // lifetime.
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), "http://u:3");
  // One call for the first lookup, one for port 8443 and one after expiry; the cached answer made
  // none.
  EXPECT_EQ(settings_->user_calls, 3);
}

TEST_F(ProxyForTest, SlowScriptIsAbandonedAfterTenSeconds) {
  settings_->user->auto_detect = true;
  settings_->user->proxy = "u:2";
  // A usable script answer is prepared on purpose: "u:2" below can then come only from the wait
  // having ended.
  settings_->script = Named("pac:1");
  settings_->script_blocks = true;
  auto dialer = NewDialer();
  base::Result<ProxyChoice> answer;
  std::thread t([&] { answer = dialer->ProxyFor("gw.example:443"); });
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // The auto-configuration task is under way (a safety bound of real time, not a measure).
  (void)Eventually([&] { return settings_->script_calls != 0; });
  ASSERT_EQ(settings_->script_calls, 1);
  clock_.Advance(kScriptWait);
  t.join();
  EXPECT_EQ(Text(*answer), "http://u:2");
  settings_->script_blocks = false;                                    // the late answer is dropped
  // The static answer given after the abandoned wait was stored too, so the script is not started
  // again.
  EXPECT_EQ(Text(*dialer->ProxyFor("gw.example:443")), "http://u:2");  // cached
  EXPECT_EQ(settings_->script_calls, 1);
}

// The tunnel logic of DialContext, with a stand-in tunnel: "agent.example.test" resolves to a
// closed loopback port, other names to an echo listener.
class DialContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    echo_ = std::make_unique<PeerProcess>("connect_proxy.py", std::vector<std::string>{"--echo"},
                                          std::vector<std::string>{"ECHO", "PROXY"});
    ASSERT_NE(echo_->Port("ECHO"), 0);
    echo_port_ = std::to_string(echo_->Port("ECHO"));
    // The gateway-like names and the update host share one loopback address, so the port alone
    // decides whether a dial is refused or reaches the echo listener.
    pl::WriteFileForTests(
        pl::HostsFileForTests(temp_.path()),
        "127.0.0.1 agent.example.test Agent2.example.test updates.example.test\n");
    Dialer::Options options;
    options.host_names = pl::NewHostsFileNames(pl::HostsFileForTests(temp_.path()));
    options.clock = &clock_;
    // Reads its members when it is called, not when it is made, so it sees the second process's
    // echo port and an error that a test sets later. The call's context is ignored, and the stream
    // ends at the echo listener.
    options.dial_tunnel = [this](const base::Context&,
                                 const std::string& url) -> base::Result<Conn> {
      tunnel_urls_.push_back(url);
      if (!tunnel_error_.empty()) return base::Fail(base::New(tunnel_error_));
      return DialTcp(base::Background(), nullptr, "127.0.0.1", echo_port_);
    };
    dialer_ = std::make_unique<Dialer>(std::move(options));
    // A port with no listener: dials there are refused at once.
    closed_port_ = std::to_string(echo_->Port("PROXY"));
    // The port is noted while its process lives and has no listener once that process is gone; the
    // replacement then supplies a working echo port.
    echo_.reset();
    echo_ = std::make_unique<PeerProcess>("connect_proxy.py", std::vector<std::string>{"--echo"},
                                          std::vector<std::string>{"ECHO", "PROXY"});
    echo_port_ = std::to_string(echo_->Port("ECHO"));
  }

  pl::TempDirForTests temp_;
  base::FakeClock clock_{base::Time::Unix(1700000000)};
  std::unique_ptr<PeerProcess> echo_;
  std::string echo_port_, closed_port_;
  std::vector<std::string> tunnel_urls_;
  std::string tunnel_error_;
  // Declared last, so destroyed first: the Dialer points to clock_, and its tunnel function uses
  // the members above.
  std::unique_ptr<Dialer> dialer_;
};

TEST_F(DialContextTest, DirectFailureThenTunnelThenPeriod) {
  std::string gateway = "agent.example.test:" + closed_port_;
  auto first = dialer_->DialContext(base::Background(), "tcp", gateway);
  ASSERT_TRUE(first) << first.error().message();
  first->Close();
  ASSERT_EQ(tunnel_urls_.size(), 1u);
  EXPECT_EQ(tunnel_urls_[0], "wss://remote.example.test/relay/v1/agent-tunnel");
  EXPECT_TRUE(dialer_->UsingTunnel());

  // During the period the tunnel goes first (no direct attempt), the end is not extended.
  clock_.Advance(std::chrono::minutes(10));
  auto second = dialer_->DialContext(base::Background(), "tcp", gateway);
  ASSERT_TRUE(second);
  second->Close();
  EXPECT_EQ(tunnel_urls_.size(), 2u);
  // 10 + 5 minutes is the end set by the first fallback; had the second dial extended the period,
  // it would still run here.
  clock_.Advance(std::chrono::minutes(5));
  EXPECT_FALSE(dialer_->UsingTunnel());

  // A new fallback starts a new period; a direct success to any host ends it.
  ASSERT_TRUE(dialer_->DialContext(base::Background(), "tcp", gateway));
  EXPECT_TRUE(dialer_->UsingTunnel());
  // "updates.example.test" has no tunnel of its own, so this checks that the period belongs to the
  // Dialer and not to one host.
  auto update =
      dialer_->DialContext(base::Background(), "tcp", "updates.example.test:" + echo_port_);
  ASSERT_TRUE(update) << update.error().message();
  update->Close();
  EXPECT_FALSE(dialer_->UsingTunnel());
}

TEST_F(DialContextTest, BothPathsFailing) {
  tunnel_error_ = "tunnel : sous-protocole refusé";
  auto conn = dialer_->DialContext(base::Background(), "tcp", "agent.example.test:" + closed_port_);
  ASSERT_FALSE(conn);
  std::string text = conn.error().message();
  EXPECT_THAT(text, HasSubstr("dial tcp agent.example.test:" + closed_port_ + ": "));
  EXPECT_THAT(text, HasSubstr(" (repli par le port 443 : tunnel : sous-protocole refusé)"));
  ASSERT_EQ(conn.error().causes().size(), 1u);  // the direct error, kept as the cause
  EXPECT_THAT(conn.error().causes()[0].message(), HasSubstr("dial tcp"));
  // A refused tunnel starts no period, so the next dial begins with the direct path again.
  EXPECT_FALSE(dialer_->UsingTunnel());
}

TEST_F(DialContextTest, HostsWithoutTunnelGetTheDirectError) {
  for (std::string host : {"Agent2.example.test", "127.0.0.1"}) {
    auto conn = dialer_->DialContext(base::Background(), "tcp", host + ":" + closed_port_);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error().message(), HasSubstr("dial tcp " + host));
    EXPECT_TRUE(conn.error().causes().size() <= 1u);
  }
  EXPECT_TRUE(tunnel_urls_.empty());
  // This host does have a tunnel, but an address without a port is rejected before any path is
  // chosen.
  EXPECT_EQ(dialer_->DialContext(base::Background(), "tcp", "agent.example.test").error().message(),
            "address agent.example.test: missing port in address");
}

TEST_F(DialContextTest, CancelledCallerGetsNoTunnel) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the dial, so the direct attempt fails and the context check behind it returns
  // that error instead of falling back.
  cancel();
  auto conn = dialer_->DialContext(ctx, "tcp", "agent.example.test:" + closed_port_);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(tunnel_urls_.empty());
}

// The direct attempt through a proxy that takes the connection and never answers its CONNECT.
// For a host that has a tunnel the attempt is given up 6 s into the dial (on the dialer's
// clock) and the tunnel is tried; for any other host nothing but the CONNECT's own 30 s deadline
// ends it, and its error comes back unchanged.
class SilentProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = std::make_unique<PeerProcess>("connect_proxy.py",
                                           std::vector<std::string>{"--mode", "slow", "--echo"},
                                           std::vector<std::string>{"ECHO", "PROXY"});
    ASSERT_NE(proxy_->Port("PROXY"), 0);
    auto env = std::make_shared<pl::FakeEnvironment>();
    // The proxy is a numeric address and the table's names travel inside the CONNECT, so nothing
    // has to be resolved here and no host names are set.
    env->Set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy_->Port("PROXY")));
    Dialer::Options options;
    options.environment = env;
    options.clock = &clock_;
    options.dial_tunnel = [this](const base::Context&,
                                 const std::string& url) -> base::Result<Conn> {
      {
        // Runs on the dialling thread, while the test thread may read the list through TunnelUrls.
        std::lock_guard lock(mu_);
        tunnel_urls_.push_back(url);
      }
      if (!tunnel_error_.empty()) return base::Fail(base::New(tunnel_error_));
      return DialTcp(base::Background(), nullptr, "127.0.0.1",
                     std::to_string(proxy_->Port("ECHO")));
    };
    dialer_ = std::make_unique<Dialer>(std::move(options));
  }

  std::vector<std::string> TunnelUrls() {
    std::lock_guard lock(mu_);
    return tunnel_urls_;
  }

  base::FakeClock clock_{base::Time::Unix(1700000000)};
  std::unique_ptr<PeerProcess> proxy_;
  std::string tunnel_error_;
  std::mutex mu_;
  std::vector<std::string> tunnel_urls_;
  std::unique_ptr<Dialer> dialer_;
};

TEST_F(SilentProxyTest, DirectAttemptIsCutAtSixSecondsOnlyWhereATunnelExists) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    const char* address;
    const char* tunnel_error;  // "": the tunnel opens
    base::Duration ends_at;    // of the clock, from the start of the dial
    std::vector<std::string> tunnels;
  };
  const std::string relay = "wss://remote.example.test/relay/v1/agent-tunnel";
  const std::vector<Case> cases = {
      {"tunnel opens", "agent.example.test:443", "", seconds(6), {relay}},
      {"tunnel refused",
       "agent.example.test:443",
       "tunnel : sous-protocole refusé",
       seconds(6),
       {relay}},
      {"no tunnel for the host", "updates.example.test:443", "", seconds(30), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tunnel_error_ = c.tunnel_error;
    {
      std::lock_guard lock(mu_);
      tunnel_urls_.clear();
    }
    std::atomic<bool> done{false};
    base::Result<Conn> conn = base::Fail(base::New("pas encore"));
    std::thread dial([&] {
      conn = dialer_->DialContext(base::Background(), "tcp", c.address);
      done = true;
    });
    // The limit is armed before the proxy is dialled; the short real wait lets the CONNECT reach
    // the proxy, which keeps the connection open and says nothing.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Stops 1 ms short, at 5.999 s or 29.999 s, so the next step shows that the limit falls
    // exactly there.
    clock_.Advance(c.ends_at - std::chrono::milliseconds(1));
    EXPECT_FALSE(done);
    // One timer in either kind of case: with the 6 s limit set, connectVia adds none of its own,
    // and without a tunnel its 30 s deadline is the single one.
    EXPECT_EQ(clock_.PendingTimers(), 1u);
    EXPECT_TRUE(TunnelUrls().empty());
    clock_.Advance(std::chrono::milliseconds(1));
    // A safety bound of real time: a dial the limit did not end is released by the CONNECT's
    // own deadline, so that the case fails instead of hanging.
    (void)Eventually([&] { return done.load(); });
    EXPECT_TRUE(done) << "the dial did not end at " << base::FormatDuration(c.ends_at);
    if (!done) clock_.Advance(seconds(30));
    dial.join();

    EXPECT_EQ(TunnelUrls(), c.tunnels);
    if (c.tunnels.empty()) {
      // The direct error itself: no fallback text, no tunnel period.
      ASSERT_FALSE(conn);
      // The 30 s deadline of connectVia ended this one, as DialContext sets no limit for a host
      // without a tunnel.
      EXPECT_TRUE(base::Is(conn.error(), base::ErrDeadlineExceeded)) << conn.error().message();
      EXPECT_THAT(conn.error().message(), ::testing::Not(HasSubstr("repli")));
      EXPECT_FALSE(dialer_->UsingTunnel());
    } else if (std::string(c.tunnel_error).empty()) {
      ASSERT_TRUE(conn) << conn.error().message();
      // The direct attempt failed by its limit, so the fallback has begun a period; it has to run
      // out before the next case, which expects the direct path first.
      EXPECT_TRUE(dialer_->UsingTunnel());
      // The stream is the tunnel's (here the echo listener behind the stand-in).
      ASSERT_FALSE(conn->Write(base::Background(), "ping"));
      std::string echoed;
      while (echoed.size() < 4) {
        std::array<char, 4> chunk{};
        auto n = conn->Read(base::Background(), chunk);
        ASSERT_TRUE(n) << n.error().message();
        echoed.append(chunk.data(), *n);
      }
      EXPECT_EQ(echoed, "ping");
      conn->Close();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_THAT(conn.error().message(),
                  HasSubstr(" (repli par le port 443 : tunnel : sous-protocole refusé)"));
      // The direct error, the 6 s limit, is kept as the cause.
      EXPECT_TRUE(base::Is(conn.error(), base::ErrDeadlineExceeded)) << conn.error().message();
      EXPECT_FALSE(dialer_->UsingTunnel());
    }
    // The clock of the next case starts afresh from the tunnel period's point of view.
    clock_.Advance(std::chrono::minutes(16));
  }
}

}  // namespace
}  // namespace vls::netpath
