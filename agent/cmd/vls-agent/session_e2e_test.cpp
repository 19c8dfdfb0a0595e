// Remote-control sessions of the real `vls-agent run` on an X server of the test's own (Linux):
// the test gateway offers the sessions and passes each stream on to the test relay, where the
// test viewer rebuilds the screen and sends its input. A screen peer paints a known picture; the
// consent dialog and the banner are clicked through XTest as a person would.
//
// Every wait is on an event of a journal (the gateway's, the relay's, the viewer's, the agent's
// log) or on the X server's state, with the across-process safety net as its only limit.
#ifdef __linux__

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <fstream>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/policy/local_floor.hpp"
#include "agent/internal/session/peer_journals_for_tests.hpp"
#include "agent/internal/session/screen_peer_for_tests.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace {

namespace fs = std::filesystem;
namespace pl = vls::platform;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::NoProblems;
using vls::core::testing::StrMember;
using vls::testing::TestGateway;

constexpr int kScreenW = 1280, kScreenH = 800;
// The consent dialog at 96 DPI: 480 x 304, centred, one third down; its buttons and the
// countdown bar, which is painted last with everything else.
constexpr int kDialogX = (kScreenW - 480) / 2, kDialogY = (kScreenH - 304) / 3;
constexpr int kAllowX = kDialogX + 346 + 57, kAllowY = kDialogY + 252 + 20;
constexpr std::uint32_t kBarBlue = 0x2563EB, kBarAmber = 0xF59E0B;
// The banner: 600 x 52, centred, 6 from the top; "Terminer" near its right end.
constexpr int kBannerX = (kScreenW - 600) / 2, kBannerY = 6;
constexpr int kStopX = kBannerX + 600 - 126 + 56, kStopY = kBannerY + 24;
constexpr std::uint32_t kStopRed = 0xDC2626;
constexpr std::string_view kEndNotice = R"({"t":"end","reason":"USER_TERMINATED"})";

// The events named `name` of a journal, of one session when `session` is given.
std::vector<boost::json::object> EventsOf(const fs::path& file, std::string_view name,
                                          std::string_view session = {}) {
  std::vector<boost::json::object> out;
  for (auto& e : vls::session::testing::EventsOf(vls::session::testing::ReadJournal(file), name)) {
    if (session.empty() || StrMember(e, "session") == session) out.push_back(std::move(e));
  }
  return out;
}

// The peak signal-to-noise ratio of two pictures of one size over their three channels, in dB
// (0 for pictures of different sizes).
double Psnr(const vls::winui::PixelImage& a, const vls::winui::PixelImage& b) {
  if (a.W != b.W || a.H != b.H || a.Pix.size() != b.Pix.size() || a.Pix.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.Pix.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const double d = double((a.Pix[i] >> shift) & 0xFF) - double((b.Pix[i] >> shift) & 0xFF);
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * double(a.Pix.size()));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The viewer as a peer process, with its journal and its picture in the test's folder.
class Viewer {
 public:
  Viewer(const fs::path& dir, const std::string& url, const fs::path& ca,
         const std::vector<std::string>& inputs)
      : journal_(dir / "viewer.jsonl"), png_(dir / "viewer.png"), leave_(dir / "viewer-leave") {
    boost::json::array list;
    for (const std::string& input : inputs) list.emplace_back(input);
    pl::WriteFileForTests(dir / "viewer-inputs.json", boost::json::serialize(list));
    peer_ = std::make_unique<vls::netpath::PeerProcess>(
        "viewer/viewer.py",
        std::vector<std::string>{"--url", url, "--ca", pl::HostPathForTests(ca), "--journal",
                                 pl::HostPathForTests(journal_), "--png",
                                 pl::HostPathForTests(png_), "--inputs",
                                 pl::HostPathForTests(dir / "viewer-inputs.json"), "--leave-when",
                                 pl::HostPathForTests(leave_)},
        std::vector<std::string>{});
  }

  std::vector<boost::json::object> Events(std::string_view name) const {
    return EventsOf(journal_, name);
  }
  // Whether `pred` comes to hold of one of the viewer's events named `name`.
  bool WaitFor(std::string_view name,
               const std::function<bool(const boost::json::object&)>& pred = {}) const {
    return Eventually(
        [&] {
          for (const auto& e : Events(name)) {
            if (!pred || pred(e)) return true;
          }
          return false;
        },
        kAcrossProcesses);
  }
  // Leaves at its next message.
  void Leave() const { pl::WriteFileForTests(leave_, "1"); }
  // Once it left or its stream ended: the picture it rebuilt.
  std::optional<vls::winui::PixelImage> Picture() const {
    if (!WaitFor("picture")) return std::nullopt;
    return vls::winui::ReadPng(png_);
  }
  // What it journalled, for a failure's message.
  std::string Summary() const { return vls::core::testing::ReadText(journal_); }

 private:
  fs::path journal_, png_, leave_;
  std::unique_ptr<vls::netpath::PeerProcess> peer_;
};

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
    for (const char* paint : {"paint 0 0 1280 800 1E2A38", "paint 80 120 320 240 D03A2A",
                              "paint 880 120 320 240 2AA050", "paint 80 480 320 240 F0C020",
                              "paint 880 480 320 240 FFFFFF", "paint 420 600 440 120 6A4C9C"}) {
      ASSERT_EQ(screen_->Do(paint), "ok") << paint;
    }
    ASSERT_EQ(screen_->Do("warp 1270 790"), "ok");

    pl::WriteFileForTests(tokens_, "{}");
    pl::WriteFileForTests(dir_.path() / "relay-script.json", "{}");
    relay_ = std::make_unique<vls::netpath::PeerProcess>(
        "relay/relay.py",
        std::vector<std::string>{"--ca-out", pl::HostPathForTests(relayCa_), "--journal",
                                 pl::HostPathForTests(relayJournal_), "--tokens",
                                 pl::HostPathForTests(tokens_), "--script",
                                 pl::HostPathForTests(dir_.path() / "relay-script.json")},
        std::vector<std::string>{"RELAY"});
    relayPort_ = relay_->Port("RELAY");
    ASSERT_NE(relayPort_, 0);
    gateway_ = std::make_unique<TestGateway>(
        dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})",
        std::vector<std::string>{"--relay", "127.0.0.1:" + std::to_string(relayPort_), "--relay-ca",
                                 pl::HostPathForTests(relayCa_)});
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
  }

  void TearDown() override {
    AgentProcessTest::TearDown();  // the agent first: its windows go with it
    gateway_.reset();
    relay_.reset();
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

  // Sets a value of the local policy floor (the agent reads it afresh for each offer).
  void SetFloor(const char* name, std::uint32_t value) {
    auto registry = pl::NewLinuxRegistry(Root());
    auto key = registry->CreateKey(pl::RootKey::kLocalMachine, vls::policy::kPolicyKey,
                                   pl::KeyAccess::kAllAccess);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetDWordValue(name, value));
  }

  // Offers session `id` (its stream token known to the relay) with the action's other members
  // in `members` (JSON members, without braces).
  void Offer(const std::string& id, const std::string& members) {
    tokens_json_[id] = "jeton-" + id;
    pl::WriteFileForTests(tokens_, boost::json::serialize(tokens_json_));
    std::string action = R"({"do": "session_offer", "session_id": ")" + id +
                         R"(", "stream_token": "jeton-)" + id + "\"";
    if (!members.empty()) action += ", " + members;
    ASSERT_TRUE(gateway_->Post("/links/all/actions", action + "}"));
  }

  // The gateway's n-th SessionResponse (1 the first), waited for.
  boost::json::object Response(int n) const {
    auto all = gateway_->Wait("session_response", n);
    return all.size() >= static_cast<std::size_t>(n) ? all[n - 1] : boost::json::object();
  }

  std::unique_ptr<Viewer> StartViewer(const std::string& id,
                                      const std::vector<std::string>& inputs) {
    return std::make_unique<Viewer>(
        dir_.path(),
        "wss://127.0.0.1:" + std::to_string(relayPort_) + "/viewer/v1/sessions/" + id + "/stream",
        relayCa_, inputs);
  }

  // The X screen as the server shows it.
  vls::winui::PixelImage Screen() const {
    return {kScreenW, kScreenH, x_->ReadPixels(0, 0, 0, kScreenW, kScreenH)};
  }
  std::uint32_t PixelAt(int x, int y) const {
    std::vector<std::uint32_t> p = x_->ReadPixels(0, x, y, 1, 1);
    return p.empty() ? 0 : p[0];
  }
  std::pair<int, int> Pointer() const {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
        x_->Connection(), xcb_query_pointer(x_->Connection(), x_->Screen()->root), nullptr);
    if (!reply) return {-1, -1};
    std::pair<int, int> at{reply->root_x, reply->root_y};
    std::free(reply);
    return at;
  }
  void Click(int x, int y) const {
    xcb_connection_t* c = x_->Connection();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->Screen()->root,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
  }

  // The relay's events of the agent's side of session `id`.
  std::vector<boost::json::object> RelayEvents(std::string_view name, std::string_view id) const {
    return EventsOf(relayJournal_, name, id);
  }

  // Whether the picture the viewer rebuilt is the screen: close overall, and each block of the
  // known picture in its colour, within `tolerance` levels a channel (video pictures come back
  // through 4:2:0 and the decoder's own colour conversion). On a busy machine the flow may send
  // frames at half size, which the viewer scales up: about 30 dB against the screen, where a
  // wrong or shifted picture stays far below 20.
  void ExpectSameAsScreen(const vls::winui::PixelImage& viewed,
                          const vls::winui::PixelImage& screen, double min_psnr, int tolerance) {
    ASSERT_EQ(viewed.W, kScreenW);
    ASSERT_EQ(viewed.H, kScreenH);
    EXPECT_GT(Psnr(viewed, screen), min_psnr);
    for (auto [x, y, rgb] :
         std::vector<std::tuple<int, int, std::uint32_t>>{{240, 240, 0xD03A2A},
                                                          {1040, 240, 0x2AA050},
                                                          {240, 600, 0xF0C020},
                                                          {1040, 600, 0xFFFFFF},
                                                          {640, 660, 0x6A4C9C},
                                                          {640, 420, 0x1E2A38}}) {
      EXPECT_LE(vls::winui::ChannelDistance(viewed.Pix[y * kScreenW + x], rgb), tolerance)
          << x << "," << y << ": " << vls::winui::HexPixel(viewed.Pix[y * kScreenW + x]);
    }
  }

  std::unique_ptr<pl::XvfbForTests> x_;
  std::optional<vls::base::ScopedEnv> display_;
  std::unique_ptr<vls::session::ScreenPeerForTests> screen_;
  fs::path relayCa_ = dir_.path() / "relay-ca.pem";
  fs::path relayJournal_ = dir_.path() / "relay.jsonl";
  fs::path tokens_ = dir_.path() / "relay-tokens.json";
  boost::json::object tokens_json_;
  std::unique_ptr<vls::netpath::PeerProcess> relay_;
  int relayPort_ = 0;
  std::unique_ptr<TestGateway> gateway_;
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
  ASSERT_TRUE(
      gateway_->Post("/links/all/actions", R"({"do": "session_close", "session_id": "s-1"})"));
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
  ASSERT_TRUE(Eventually(
      [&] {
        const std::uint32_t bar = PixelAt(kDialogX + 25, kDialogY + 198);
        return bar != kBarBlue && bar != kBarAmber;
      },
      kAcrossProcesses));

  Offer("c-2", R"("consent_required": false, "consent_timeout_seconds": 60)");
  // The dialog (no unattended access on this PC): its bar and both buttons are painted.
  ASSERT_TRUE(Eventually(
      [&] {
        const std::uint32_t bar = PixelAt(kDialogX + 25, kDialogY + 198);
        return (bar == kBarBlue || bar == kBarAmber) && PixelAt(kAllowX - 40, kAllowY) != 0;
      },
      kAcrossProcesses))
      << AgentErr();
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

}  // namespace

#endif  // __linux__
