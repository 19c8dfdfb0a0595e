// The relay over real TLS and a real WebSocket, against the test relay and the test viewer of
// tests/peers on loopback, with a fake session producing real tile frames.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/encode/tiler.hpp"
#include "agent/internal/session/transport/peer_journals_for_tests.hpp"
#include "agent/internal/session/transport/relay.hpp"
#include "agent/internal/session/transport/relay_fakes_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::session {
namespace {

namespace pl = platform;
using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using testing::EventsOf;
using testing::FakeRelaySession;
using testing::Journal;
using testing::ReadJournal;
using namespace std::chrono_literals;

// Has to equal the value WriteTokens gives each session, s1 to s8. The first test also searches
// the relay's journal for it.
constexpr std::string_view kToken = "jeton-secret-du-flux";

// A 256 x 256 BGRX picture of four plain quadrants: red, green, blue, white (clockwise from the
// top left).
std::vector<std::uint8_t> Quadrants() {
  std::vector<std::uint8_t> bgrx(256 * 256 * 4);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* p = &bgrx[(y * 256 + x) * 4];
      bool right = x >= 128, bottom = y >= 128;
      // Bottom right sets all three channels and so is white; the rows read red, green, then blue,
      // white. The colours expected of the viewer's cells 0, 3, 12 and 15 depend on this layout.
      std::uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
      std::uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
      std::uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
    }
  }
  return bgrx;
}

// Gives each test its own relay process, dialer and temporary directory. A test either calls Relay
// directly, or uses Start and Finish to run it on a thread while it plays the session's side
// through session_.
class RelayPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialer looks names up in this file, so relay.test leads to loopback while the agent's
    // URL keeps a host name.
    pl::WriteFileForTests(hosts_, "127.0.0.1 relay.test\n");
    WriteTokens();
    // An empty script leaves every session without faults until a test writes its own.
    WriteScript("{}");
    relay_ = std::make_unique<netpath::PeerProcess>(
        "relay/relay.py",
        std::vector<std::string>{
            "--ca-out", pl::HostPathForTests(ca_), "--journal", pl::HostPathForTests(relayJournal_),
            "--tokens", pl::HostPathForTests(tokens_), "--script", pl::HostPathForTests(script_)},
        std::vector<std::string>{"RELAY"});
    port_ = relay_->Port("RELAY");
    netpath::Dialer::Options options;
    options.host_names = pl::NewHostsFileNames(hosts_);
    dialer_ = std::make_unique<netpath::Dialer>(std::move(options));
  }

  void WriteTokens() {
    pl::WriteFileForTests(tokens_, R"({"s1":"jeton-secret-du-flux","s2":"jeton-secret-du-flux",)"
                                   R"("s3":"jeton-secret-du-flux","s4":"jeton-secret-du-flux",)"
                                   R"("s5":"jeton-secret-du-flux","s6":"jeton-secret-du-flux",)"
                                   R"("s7":"jeton-secret-du-flux","s8":"jeton-secret-du-flux"})");
  }
  void WriteScript(std::string_view json) { pl::WriteFileForTests(script_, std::string(json)); }

  // The agent reaches the relay by name, the viewer (which checks no name) by address.
  std::string Url(std::string_view prefix, std::string_view session) const {
    std::string_view host = prefix == "agent" ? "relay.test" : "127.0.0.1";
    // Both ends name the same session and differ in the prefix: s1 is /agent/v1/sessions/s1/stream
    // for one and /viewer/v1/sessions/s1/stream for the other.
    return fmt::format("wss://{}:{}/{}/v1/sessions/{}/stream", host, port_, prefix, session);
  }

  // Runs the Relay for `session` on a thread; the result lands in reason_.
  void Start(std::string_view session, config::CertPool roots) {
    RelayOptions options;
    options.dial = netpathRelayDial(*dialer_);
    // The URL, the roots and the options are captured by value because Start returns while the
    // thread still uses them.
    runner_ = std::thread([this, url = Url("agent", session), roots, options] {
      // The null link means no watchdog and no link pump, so frames and inputs all go through the
      // relay.
      reason_ = Relay(ctx_, url, roots, kToken, session_, nullptr, options);
      returned_.Close();
    });
  }
  // reason_ has no lock: the thread writes it before closing returned_, and it is read here only
  // after the join.
  std::string Finish() {
    auto [limit, cancel] = base::WithTimeout(base::Background(), 60s);
    EXPECT_FALSE(returned_.Wait(limit));
    cancel();
    if (runner_.joinable()) runner_.join();
    return reason_;
  }
  config::CertPool Pool() const { return config::testing::PoolFromFile(ca_); }

  void TearDown() override {
    // A failed ASSERT can leave a test with Relay still running. Cancelling ends its context, and
    // the join must come before the members the thread uses are destroyed; destroying a joinable
    // std::thread would also terminate the process.
    cancel_();
    if (runner_.joinable()) runner_.join();
  }

  // Declared first because the paths below are built from it as the members are initialised.
  pl::TempDirForTests temp_;
  std::filesystem::path hosts_ = temp_.path() / "hosts";
  std::filesystem::path ca_ = temp_.path() / "relay-ca.pem";
  std::filesystem::path relayJournal_ = temp_.path() / "relay.jsonl";
  std::filesystem::path tokens_ = temp_.path() / "tokens.json";
  std::filesystem::path script_ = temp_.path() / "script.json";
  std::unique_ptr<netpath::PeerProcess> relay_;
  int port_ = 0;
  std::unique_ptr<netpath::Dialer> dialer_;
  Journal journal_;
  FakeRelaySession session_{journal_};
  // ctx_ and cancel_ are the two halves of this pair, so calling cancel_ ends the context Relay
  // runs on.
  std::pair<base::Context, base::CancelFunc> cancelable_ = base::WithCancel(base::Background());
  base::Context ctx_ = cancelable_.first;
  base::CancelFunc cancel_ = cancelable_.second;
  std::string reason_;
  base::Event returned_;
  std::thread runner_;
};

// Follows one picture out to the viewer and one pointer move back, then compares what the relay
// and viewer processes wrote in their journals with what the fake session recorded.
TEST_F(RelayPeerTest, TheViewerSeesTheScreenAndItsInputComesBack) {
  ASSERT_NE(port_, 0);
  std::filesystem::path viewerJournal = temp_.path() / "viewer.jsonl";
  std::filesystem::path inputs = temp_.path() / "inputs.json";
  pl::WriteFileForTests(inputs, R"(["{\"t\":\"pm\",\"x\":32768,\"y\":16384}"])");
  Start("s1", Pool());
  netpath::PeerProcess viewer(
      "viewer/viewer.py",
      {"--url", Url("viewer", "s1"), "--ca", pl::HostPathForTests(ca_), "--journal",
       pl::HostPathForTests(viewerJournal), "--inputs", pl::HostPathForTests(inputs), "--png",
       pl::HostPathForTests(temp_.path() / "screen.png"), "--leave-after", "2"},
      {});

  Tiler tiler(85);
  std::vector<std::uint8_t> picture = Quadrants();
  // The stride is 256 * 4 = 1024 bytes a row, with no padding, as Quadrants lays the picture out.
  base::Result<protocol::ByteBuffer> key = tiler.frame(picture, 256 * 4, 256, 256, true);
  ASSERT_TRUE(key);
  outFrame frame;
  // The generation stays 0, which matches the fake session's desktop generation; framesWriter
  // would drop the frame otherwise.
  frame.data = *key;
  frame.cursor = "default";
  ASSERT_FALSE(session_.frameQueue.Send(ctx_, std::move(frame)));
  // The viewer leaves after two frames, so an input has to arrive before the second one is sent.
  // The scripted move and a mark's acknowledgement both count here.
  ASSERT_TRUE(Eventually([&] { return session_.inputs >= 1; }, kAcrossProcesses));
  outFrame empty;
  empty.data = tiler.empty();
  ASSERT_FALSE(session_.frameQueue.Send(ctx_, std::move(empty)));

  EXPECT_EQ(Finish(), "VIEWER_DISCONNECTED") << "the viewer left after two frames";
  auto relayEvents = ReadJournal(relayJournal_);
  auto auth = EventsOf(relayEvents, "auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_TRUE(auth[0].at("ok").as_bool()) << boost::json::serialize(auth[0]);
  auto upgrade = EventsOf(relayEvents, "upgrade");
  ASSERT_FALSE(upgrade.empty());
  EXPECT_EQ(boost::json::serialize(upgrade[0].at("subprotocols")), R"(["vls.session.v1"])");

  // The viewer is a separate process and may still be writing its journal when Relay has returned,
  // hence the wait before the full read below.
  ASSERT_TRUE(Eventually([&] { return !EventsOf(ReadJournal(viewerJournal), "picture").empty(); },
                         kAcrossProcesses));
  auto viewerEvents = ReadJournal(viewerJournal);
  EXPECT_EQ(EventsOf(viewerEvents, "frame").size(), 2u);
  // Two frames but perhaps one mark: each mark follows its frame as a message of its own, and the
  // viewer may be gone before the second.
  EXPECT_GE(EventsOf(viewerEvents, "mark").size(), 1u);
  auto cells = EventsOf(viewerEvents, "picture")[0].at("cells").as_array();
  // Cells are numbered along rows of four, each 64 pixels wide: cell 3 is the top right corner,
  // and cell 12 = 3 * 4 starts the bottom row.
  ASSERT_EQ(cells.size(), 16u);
  // One cell of each quadrant: its colour survived JPEG, the relay and the viewer's rebuild.
  const std::vector<std::pair<int, std::array<int, 3>>> expected{
      {0, {255, 0, 0}}, {3, {0, 255, 0}}, {12, {0, 0, 255}}, {15, {255, 255, 255}}};
  for (const auto& [cell, rgb] : expected) {
    for (int c = 0; c < 3; ++c) {
      // JPEG is lossy, so each channel may be off by up to 12.
      EXPECT_NEAR(cells[cell].as_array()[c].to_number<int>(), rgb[c], 12) << "cell " << cell;
    }
  }
  EXPECT_EQ(journal_.With("input pm relay").size(), 1u) << "the scripted pointer move";
  EXPECT_GE(journal_.With("input ack relay").size(), 1u) << "marks acknowledged";
  for (const auto& e : relayEvents) {
    std::string line = boost::json::serialize(e);
    // The auth event is exempt, being the record of the one message that carries the token.
    if (e.at("event").as_string() != "auth") {
      EXPECT_EQ(line.find(kToken), std::string::npos) << "the token went out once: " << line;
    }
  }
}

TEST_F(RelayPeerTest, ScriptedRelayFaultsGiveTheirReasons) {
  ASSERT_NE(port_, 0);
  // The relay process was started with this path in SetUp and is already running, so the test
  // relies on it reading the script after its start.
  WriteScript(R"({
    "s1": {"refuse": 403},
    "s2": {"subprotocol": "vls.other.v1"},
    "s3": {"subprotocol": "none", "after_auth": [{"close": 1000}]},
    "s4": {"after_auth": [{"drop": true}]},
    "s5": {"after_auth": [{"oversize": 163841}]},
    "s6": {"after_auth": [{"junk": true}, {"oversize": 163840},
                          {"text": "{\"t\":\"pm\",\"x\":1,\"y\":1}"}]}
  })");
  struct Case {
    std::string session;
    std::string reason;
  };
  // s1 and s2 fail inside Open, one in the dial and one on the sub-protocol check. s3 names no
  // sub-protocol, which Open accepts, so like s4 and s5 it ends through a failed read in the
  // reader. s5 sends 163841 bytes, one more than the size s6 shows to be tolerated.
  for (const Case& c : std::vector<Case>{{"s1", "CONNECT_TIMEOUT"},
                                         {"s2", "CONNECT_TIMEOUT"},
                                         {"s3", "VIEWER_DISCONNECTED"},
                                         {"s4", "VIEWER_DISCONNECTED"},
                                         {"s5", "VIEWER_DISCONNECTED"}}) {
    SCOPED_TRACE(c.session);
    Journal journal;
    // A fresh session and journal for each case keep session_ and journal_ untouched for the
    // counts checked on s6.
    FakeRelaySession session(journal);
    RelayOptions options;
    options.dial = netpathRelayDial(*dialer_);
    EXPECT_EQ(Relay(base::Background(), Url("agent", c.session), Pool(), kToken, session, nullptr,
                    options),
              c.reason);
  }
  // Junk and a message of exactly the limit are dropped one by one; the input after them lands.
  Start("s6", Pool());
  ASSERT_TRUE(Eventually([&] { return session_.inputs == 1; }, kAcrossProcesses));
  EXPECT_TRUE(journal_.With("chunk").empty());
  EXPECT_TRUE(journal_.With("link").empty());
  // Nothing in the s6 script ends the stream, so the test ends the context itself, which is what
  // yields EXPIRED.
  cancel_();
  EXPECT_EQ(Finish(), "EXPIRED");
}

TEST_F(RelayPeerTest, AnotherAuthorityIsRefused) {
  ASSERT_NE(port_, 0);
  // The test never writes none.pem, so this pool does not hold the relay's own authority.
  config::CertPool other = config::testing::PoolFromFile(temp_.path() / "none.pem");
  RelayOptions options;
  options.dial = netpathRelayDial(*dialer_);
  // Open maps a failed dial to this reason whatever the cause, so a refused certificate reads like
  // a timeout without waiting for one.
  EXPECT_EQ(
      Relay(base::Background(), Url("agent", "s7"), other, kToken, session_, nullptr, options),
      "CONNECT_TIMEOUT");
  // Open returns before it writes the token, so the relay has no authentication to record.
  EXPECT_TRUE(EventsOf(ReadJournal(relayJournal_), "auth").empty());
}

TEST_F(RelayPeerTest, TheUserEndingTheSessionSendsTheNoticeLast) {
  ASSERT_NE(port_, 0);
  Start("s8", Pool());
  // The auth event shows that the stream is open and the token has arrived, so what follows tests
  // a running session.
  ASSERT_TRUE(Eventually([&] { return !EventsOf(ReadJournal(relayJournal_), "auth").empty(); },
                         kAcrossProcesses));
  (void)session_.outQueue.TrySend(OutMsg{false, R"({"t":"st","state":"ok"})"});
  // The status must reach the relay before the user ends the session: once stopped, the run
  // refuses texts still queued.
  ASSERT_TRUE(Eventually([&] { return EventsOf(ReadJournal(relayJournal_), "agent").size() == 1; },
                         kAcrossProcesses));
  (void)session_.terminateSignal.TrySend(true);
  EXPECT_EQ(Finish(), "USER_TERMINATED");
  // Relay returns once the notice is written; the relay process may journal it a little later.
  ASSERT_TRUE(Eventually([&] { return EventsOf(ReadJournal(relayJournal_), "agent").size() == 2; },
                         kAcrossProcesses));
  auto agent = EventsOf(ReadJournal(relayJournal_), "agent");
  EXPECT_EQ(agent.back().at("text").as_string(), R"({"t":"end","reason":"USER_TERMINATED"})");
  // The length of kRelayEndNotice in bytes, so nothing was added to it or cut off.
  EXPECT_EQ(agent.back().at("size").to_number<int>(), 38);
}

}  // namespace
}  // namespace vls::session
