// Remote-control sessions of the real `vls-agent run` on an X server of the test's own (Linux):
// the test gateway offers the sessions and passes each stream on to the test relay, where the
// test viewer rebuilds the screen and sends its input. A screen peer paints a known picture; the
// consent dialog and the banner are clicked through XTest as a person would.
//
// Every wait is on an event of a journal (the gateway's, the relay's, the viewer's, the agent's
// log) or on the X server's state, with the across-process safety net as its only limit.
#ifdef __linux__

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/cmd/vls-agent/direct_e2e_for_tests.hpp"
#include "agent/cmd/vls-agent/session_e2e_for_tests.hpp"
#include "agent/internal/session/capture/screen_peer_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace {

namespace fs = std::filesystem;
namespace pl = vls::platform;
using namespace vls::testing::sessions;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::NoProblems;
using vls::core::testing::StrMember;
using vls::testing::TestGateway;

constexpr std::string_view kEndNotice = R"({"t":"end","reason":"USER_TERMINATED"})";

class SessionEndToEndTest : public vls::testing::AgentProcessTest {
 protected:
  void SetUp() override {
    AgentProcessTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    x_ = std::make_unique<pl::XvfbForTests>(
        pl::XvfbOptions{.width = kScreenW, .height = kScreenH, .dpi = 96});
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    display_.emplace("DISPLAY", x_->Display());

    // The known picture: a dark background, four plain blocks and a ramp, the pointer parked
    // in a corner away from every window.
    screen_ = std::make_unique<vls::session::ScreenPeerForTests>(x_->Display());
    ASSERT_TRUE(screen_->Started());
    ASSERT_TRUE(PaintKnownPicture(*screen_));

    EnterNetwork();
    if (IsSkipped() || HasFatalFailure()) return;
    peers_ = std::make_unique<SessionPeers>(
        dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})", viewerAddress_);
    ASSERT_TRUE(peers_->Started()) << peers_->Errors();
    gateway_ = &peers_->Gateway();
  }

  // Where the agent and the peers run: this network by default. Called once the X servers
  // run, as an X server started inside a network namespace of its own cannot see the others'
  // and may take a display number already in use.
  virtual void EnterNetwork() {}

  void TearDown() override {
    AgentProcessTest::TearDown();  // the agent first: its windows go with it
    gateway_ = nullptr;
    peers_.reset();
    screen_.reset();
    display_.reset();
    x_.reset();
  }

  // Starts the agent and waits until it is connected.
  void Connect() {
    StartAgent(*gateway_, "T-1");
    ASSERT_TRUE(gateway_->WaitOne("hello_ack")) << AgentErr();
    ASSERT_TRUE(WaitHealth("connected")) << HealthStatus() << AgentErr();
  }

  void SetFloor(const char* name, std::uint32_t value) {
    ASSERT_TRUE(SetFloorValue(Root(), name, value));
  }

  void Offer(const std::string& id, const std::string& members) {
    ASSERT_TRUE(peers_->Offer(id, members));
  }
  boost::json::object Response(int n) const { return peers_->Response(n); }
  std::unique_ptr<Viewer> StartViewer(const std::string& id,
                                      const std::vector<std::string>& inputs) {
    return peers_->StartViewer(id, inputs);
  }

  // The X screen as the server shows it.
  vls::winui::PixelImage Screen() const {
    return {kScreenW, kScreenH, x_->ReadPixels(0, 0, 0, kScreenW, kScreenH)};
  }
  std::uint32_t PixelAt(int x, int y) const { return vls::testing::sessions::PixelAt(*x_, x, y); }
  std::pair<int, int> Pointer() const { return PointerOf(*x_); }
  void Click(int x, int y) const { ClickAt(*x_, x, y); }
  std::vector<boost::json::object> RelayEvents(std::string_view name, std::string_view id) const {
    return peers_->RelayEvents(name, id);
  }

  std::string viewerAddress_;  // where viewers join the relay when not on loopback
  std::unique_ptr<pl::XvfbForTests> x_;
  std::optional<vls::base::ScopedEnv> display_;
  std::unique_ptr<vls::session::ScreenPeerForTests> screen_;
  std::unique_ptr<SessionPeers> peers_;
  TestGateway* gateway_ = nullptr;
};

// Unattended access: the viewer sees the screen and moves the pointer; while the session runs a
// second offer is busy and, once the floor disables remote control, an offer is refused for
// that first; the gateway's close ends the session as expired.
TEST_F(SessionEndToEndTest, UnattendedSessionShowsTheScreenTakesInputAndExpiresOnTheClose) {
  SetFloor("AllowUnattended", 1);
  ASSERT_NO_FATAL_FAILURE(Connect());
  Offer("s-1", R"("consent_required": false)");
  boost::json::object accepted = Response(1);
  ASSERT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << AgentErr();
  EXPECT_TRUE(NoProblems(accepted)) << boost::json::serialize(accepted);

  auto viewer = StartViewer("s-1", {R"({"t":"pm","x":32768,"y":16384})"});
  ASSERT_TRUE(viewer->WaitFor("frame")) << AgentErr();
  ASSERT_TRUE(Eventually(
      [&] {
        auto [x, y] = Pointer();
        return std::abs(x - 640) <= 1 && std::abs(y - 200) <= 1;
      },
      kAcrossProcesses))
      << Pointer().first << "," << Pointer().second;
  ASSERT_TRUE(viewer->WaitFor("mark"));

  Offer("s-2", "");
  boost::json::object busy = Response(2);
  EXPECT_EQ(StrMember(busy, "session_id"), "s-2");
  EXPECT_EQ(StrMember(busy, "decision"), "SESSION_DECISION_BUSY");
  EXPECT_EQ(StrMember(busy, "detail_text"), "");
  SetFloor("DisableRemoteDesktop", 1);
  Offer("s-3", R"("consent_required": false)");
  boost::json::object refused = Response(3);
  EXPECT_EQ(StrMember(refused, "session_id"), "s-3");
  EXPECT_EQ(StrMember(refused, "decision"), "SESSION_DECISION_LOCAL_POLICY");
  EXPECT_EQ(StrMember(refused, "detail_text"), "prise en main désactivée sur ce poste");

  // The screen as it is now, with the banner: still since the viewer's first frame (a still
  // screen sends no more frames), so that is the picture the viewer has.
  const vls::winui::PixelImage screen = Screen();
  ASSERT_TRUE(peers_->Close("s-1"));
  auto closed = gateway_->WaitOne("session_close");
  ASSERT_TRUE(closed) << AgentErr();
  EXPECT_EQ(StrMember(*closed, "session_id"), "s-1");
  EXPECT_EQ(StrMember(*closed, "reason"), "EXPIRED");
  EXPECT_TRUE(NoProblems(*closed)) << boost::json::serialize(*closed);

  std::optional<vls::winui::PixelImage> viewed = viewer->Picture();
  ASSERT_TRUE(viewed);
  ExpectSameAsScreen(*viewed, screen, 27, 12);
  EXPECT_TRUE(viewer->WaitFor("closed"));
  auto auth = RelayEvents("auth", "s-1");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_TRUE(auth[0].at("ok").as_bool()) << boost::json::serialize(auth[0]);
  EXPECT_TRUE(RelayEvents("auth", "s-2").empty());
  EXPECT_TRUE(RelayEvents("auth", "s-3").empty());
  for (const auto& r : gateway_->Records("session_response")) {
    EXPECT_TRUE(NoProblems(r)) << boost::json::serialize(r);
  }
  EXPECT_EQ(AgentErr().find("jeton-s-1"), std::string::npos) << "the stream token is never logged";
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

// The viewer asks for video, decodes it into the screen, then leaves: the relay closes the
// agent's stream and the session ends with the viewer gone.
TEST_F(SessionEndToEndTest, VideoReachesTheViewerAndItsLeavingEndsTheSession) {
  SetFloor("AllowUnattended", 1);
  ASSERT_NO_FATAL_FAILURE(Connect());
  Offer("v-1", R"("consent_required": false)");
  ASSERT_EQ(StrMember(Response(1), "decision"), "SESSION_DECISION_ACCEPTED") << AgentErr();

  auto viewer = StartViewer("v-1", {R"({"t":"quality","m":"auto","v":1})"});
  ASSERT_TRUE(viewer->WaitFor("frame",
                              [](const boost::json::object& e) {
                                return e.at("kind").to_number<int>() == 3 &&
                                       e.at("decoded").to_number<int>() > 0;
                              }))
      << viewer->Summary() << AgentErr();
  // The screen has been still since the first video picture, which is what the viewer shows.
  const vls::winui::PixelImage screen = Screen();
  viewer->Leave();

  auto closed = gateway_->WaitOne("session_close");
  ASSERT_TRUE(closed) << AgentErr();
  EXPECT_EQ(StrMember(*closed, "reason"), "VIEWER_DISCONNECTED");
  EXPECT_TRUE(NoProblems(*closed)) << boost::json::serialize(*closed);
  std::optional<vls::winui::PixelImage> viewed = viewer->Picture();
  ASSERT_TRUE(viewed);
  ExpectSameAsScreen(*viewed, screen, 27, 24);
  EXPECT_FALSE(viewer->Events("left").empty());
  EXPECT_TRUE(WaitLog("prise en main en vidéo")) << AgentErr();
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

// Consent asked: a 1-s dialog nobody answers times out without any stream; the next offer's
// "Autoriser" clicked starts the session, and "Terminer" on the banner ends it, the end notice
// last on the stream.
TEST_F(SessionEndToEndTest, ConsentTimesOutThenAllowStartsAndTerminerEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  Offer("c-1", R"("consent_required": true, "consent_timeout_seconds": 1)");
  boost::json::object timeout = Response(1);
  EXPECT_EQ(StrMember(timeout, "decision"), "SESSION_DECISION_CONSENT_TIMEOUT") << AgentErr();
  EXPECT_EQ(StrMember(timeout, "detail_text"), "");
  EXPECT_TRUE(NoProblems(timeout)) << boost::json::serialize(timeout);
  EXPECT_TRUE(gateway_->Records("stream_open").empty());
  EXPECT_TRUE(gateway_->Records("session_close").empty());
  // Its dialog gone (the screen peer does not paint again what it uncovers), so that the next
  // one found is the next offer's.
  ASSERT_TRUE(Eventually([&] { return ConsentDialogGone(*x_); }, kAcrossProcesses));

  Offer("c-2", R"("consent_required": false, "consent_timeout_seconds": 60)");
  // The dialog (no unattended access on this PC): its bar and both buttons are painted.
  ASSERT_TRUE(Eventually([&] { return ConsentDialogShown(*x_); }, kAcrossProcesses)) << AgentErr();
  EXPECT_TRUE(gateway_->Records("session_response", 0).size() == 1) << "nothing before a decision";
  Click(kAllowX, kAllowY);
  boost::json::object accepted = Response(2);
  ASSERT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << AgentErr();
  EXPECT_TRUE(NoProblems(accepted)) << boost::json::serialize(accepted);

  auto viewer = StartViewer("c-2", {});
  ASSERT_TRUE(viewer->WaitFor("frame")) << AgentErr();
  ASSERT_TRUE(
      Eventually([&] { return PixelAt(kStopX - 50, kStopY) == kStopRed; }, kAcrossProcesses));
  Click(kStopX, kStopY);
  auto closed = gateway_->WaitOne("session_close");
  ASSERT_TRUE(closed) << AgentErr();
  EXPECT_EQ(StrMember(*closed, "session_id"), "c-2");
  EXPECT_EQ(StrMember(*closed, "reason"), "USER_TERMINATED");
  EXPECT_TRUE(NoProblems(*closed)) << boost::json::serialize(*closed);

  // The end notice is the agent's last message on the stream, and the viewer's last text.
  ASSERT_TRUE(
      Eventually([&] { return !RelayEvents("agent_closed", "c-2").empty(); }, kAcrossProcesses));
  auto sent = RelayEvents("agent", "c-2");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(StrMember(sent.back(), "text"), kEndNotice);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const auto& e) { return StrMember(e, "text") == kEndNotice; }),
            1);
  ASSERT_TRUE(viewer->WaitFor("closed"));
  auto texts = viewer->Events("text");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(StrMember(texts.back(), "text"), kEndNotice);
  EXPECT_TRUE(RelayEvents("auth", "c-1").empty()) << "no stream for the timed-out offer";
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

// The direct path (as root): the agent, the gateway and the relay in a network namespace of the
// test's own, the viewer in another one across a veth pair (direct_e2e_for_tests.hpp).
class DirectSessionEndToEndTest : public SessionEndToEndTest {
 protected:
  void EnterNetwork() override {
    ns_ = std::make_unique<NetnsPair>();
    if (const std::string why = DirectSkipReason(*ns_); !why.empty()) GTEST_SKIP() << why;
    viewerAddress_ = kViewerSide;
  }
  void TearDown() override {
    SessionEndToEndTest::TearDown();
    ns_.reset();
  }

  // Starts an unattended session `id` whose offer names the viewer's STUN responder, and its
  // viewer, whose direct end is `end`.
  std::unique_ptr<Viewer> StartDirectSession(const std::string& id, const std::string& end) {
    SetFloor("AllowUnattended", 1);
    Connect();
    if (HasFatalFailure()) return nullptr;
    Offer(id, R"("consent_required": false, )" + std::string(kStunMembers));
    if (StrMember(Response(1), "decision") != "SESSION_DECISION_ACCEPTED") {
      ADD_FAILURE() << AgentErr();
      return nullptr;
    }
    return peers_->StartViewer(id, {}, DirectViewerOptions(end), InViewerNamespace(*ns_));
  }

  Painter Paint() {
    return [this](int x, int y, int w, int h, std::uint32_t rgb) {
      char colour[8];
      std::snprintf(colour, sizeof colour, "%06X", rgb);
      const std::string paint = "paint " + std::to_string(x) + " " + std::to_string(y) + " " +
                                std::to_string(w) + " " + std::to_string(h) + " " + colour;
      ASSERT_EQ(screen_->Do(paint), "ok") << paint;
    };
  }

  std::unique_ptr<NetnsPair> ns_;
};

// Frames and their marks go over the direct link with aiortc as the viewer's end, until UDP held
// to a trickle makes the relay demote it: "RELAY" for the rest of the session, the frames going
// on over the relay, the viewer's picture the screen at the end.
TEST_F(DirectSessionEndToEndTest, FramesGoDirectUntilTheRelayDemotesTheLinkForGood) {
  std::unique_ptr<Viewer> viewer = StartDirectSession("d-1", "aiortc");
  ASSERT_TRUE(viewer);
  ExpectDirectThenRelayForGood(*ns_, *viewer, Paint(), [this] { return Screen(); });

  const vls::winui::PixelImage screen = Screen();
  viewer->Leave();
  auto closed = gateway_->WaitOne("session_close");
  ASSERT_TRUE(closed) << AgentErr();
  EXPECT_EQ(StrMember(*closed, "reason"), "VIEWER_DISCONNECTED");
  std::optional<vls::winui::PixelImage> viewed = viewer->Picture();
  ASSERT_TRUE(viewed);
  ExpectSameAsScreen(*viewed, screen, 27, 12);
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

// Headless Chromium as the viewer's end, on the viewer peer's page: it goes direct and its page
// reports the frames it put together from their pieces, each with its mark, which it
// acknowledges on its "input" channel, so the link stays direct.
TEST_F(DirectSessionEndToEndTest, HeadlessChromiumGoesDirectAndReceivesTheFrames) {
  if (!fs::exists(vls::testing::sessions::kChromium)) {
    GTEST_SKIP() << "no headless browser: " << vls::testing::sessions::kChromium
                 << " is missing (scripts/setup installs Debian's chromium)";
  }
  std::unique_ptr<Viewer> viewer = StartDirectSession("b-1", "chromium");
  ASSERT_TRUE(viewer);
  const long direct = WaitEventAfter(*viewer, -1, "path", Member("path", "DIRECT"));
  ASSERT_GE(direct, 0) << viewer->Summary() << AgentErr();
  for (int phase = 1; phase <= 3; ++phase) {
    PaintStripes(Paint(), phase);
    ASSERT_GE(WaitEventAfter(*viewer, -1, "browser",
                             [&](const boost::json::object& e) {
                               return StrMember(e, "report") == "frame" &&
                                      e.at("n").to_number<int>() >= phase - 1;
                             }),
              0)
        << viewer->Summary();
  }

  std::vector<std::int64_t> marks;
  for (const auto& e : viewer->Events("browser")) {
    if (StrMember(e, "report") != "frame") continue;
    EXPECT_EQ(e.at("n").to_number<std::size_t>(), marks.size()) << "every frame reported";
    EXPECT_GT(e.at("size").to_number<std::int64_t>(), 0);
    for (const auto& kind : e.at("kinds").as_array()) EXPECT_EQ(kind.to_number<int>(), 1);
    boost::json::object mark{{"text", e.at("mark")}};
    marks.push_back(MarkNumber(mark));
    EXPECT_GE(marks.back(), 0) << StrMember(e, "mark");
    if (marks.size() > 1) {
      EXPECT_GT(marks.back(), marks[marks.size() - 2]);
    }
  }
  EXPECT_GE(marks.size(), 3u);
  EXPECT_EQ(PathsOf(*viewer), std::vector<std::string>{"DIRECT"});
  EXPECT_LT(FindEventAfter(viewer->All(), direct, "frame", Member("via", "relay")), 0)
      << "no frame over the relay once direct";
  viewer->Leave();
  ASSERT_TRUE(gateway_->WaitOne("session_close")) << AgentErr();
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

}  // namespace

#endif  // __linux__
