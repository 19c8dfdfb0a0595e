// The assistance mode of the real executable, as a person whose PC has no agent meets it: the
// copy built with the build tree's test profile (vls-agent-testprofile), copied under a name
// that holds "assistance" and started without arguments under an X server of the test's own,
// driven through XTest. The test gateway serves the assistance join and control connection on
// that profile's PKI at the profile's address (agent.velisto.test port 443, mapped to 127.0.0.1
// by the platform's hosts file inside a network namespace of the test's own) and passes the
// session stream on to the test relay, where the test viewer rebuilds the screen and sends its
// input. A screen peer paints a known picture.
//
// Every wait is on an event of a journal (the gateway's, the relay's, the viewer's) or on the X
// server's state, with the across-process safety net as its only limit. The namespace needs
// CAP_SYS_ADMIN: the cases skip without it, and on a build without the test profile.
#if defined(__linux__)
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/cmd/vls-agent/session_e2e_for_tests.hpp"
#include "agent/cmd/vls-agent/test_profile_network_for_tests.hpp"
#include "agent/cmd/vls-agent/x11_window_for_tests.hpp"
#include "agent/internal/platform/linux/hardware_keys_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "agent/internal/platform/linux/xtest_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace {

namespace fs = std::filesystem;
namespace pl = vls::platform;
using namespace vls::testing::sessions;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::NoProblems;
using vls::core::testing::StrMember;
using vls::testing::ChildProcessForTests;
using vls::testing::ReadText;
using vls::testing::TestGateway;

// The assistance window's client area at 96 DPI and the places a person clicks in it.
constexpr int kWindowW = 470, kWindowH = 360;
// The code field's box beside its edit control: the window gives the field the focus there. A
// click on the control itself has it take the pointer when its thread comes to the press, until
// it comes to the release, so a click the test sends in between would reach the field.
constexpr std::pair<int, int> kCodeField = {120, 186};
constexpr std::pair<int, int> kConnect = {356, 328};  // "Se connecter"; "Tout arrêter" once joined
constexpr std::pair<int, int> kCloseAlone = {204, 328};  // "Fermer" before the join
// The assistance service knows one code, whose technician is Luc Petit.
constexpr const char* kJoinScenario =
    R"({"join": {"default": {"codes": ["315640"], "technician": "Luc Petit"}}})";
// Where text is drawn in the window (96-DPI units): glyph edges there may differ by a few levels.
const vls::winui::Rect kTextAreas[] = {{24, 16, 220, 24},   {24, 44, 300, 18},   {20, 86, 430, 70},
                                       {115, 160, 240, 52}, {20, 188, 430, 100}, {20, 296, 136, 64},
                                       {155, 305, 298, 46}};

// One entry of a folder tree: its path under the tree, its kind, size and time of change, and
// what a small file holds.
struct Entry {
  std::string path;
  fs::file_type type;
  std::uintmax_t size;
  fs::file_time_type changed;
  std::string text;
  bool operator==(const Entry&) const = default;
};
std::vector<Entry> TreeOf(const fs::path& top) {
  std::vector<Entry> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    Entry e{fs::relative(it->path(), top).string(), it->symlink_status().type(), 0,
            it->last_write_time(), ""};
    if (e.type == fs::file_type::regular) {
      e.size = it->file_size();
      if (e.size <= 4096) e.text = ReadText(it->path());
    }
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return out;
}
std::string Listing(const std::vector<Entry>& tree) {
  std::string out;
  for (const Entry& e : tree) out += e.path + " (" + std::to_string(e.size) + ") " + e.text + "\n";
  return out;
}

class AssistanceEndToEndTest : public vls::testing::AgentProcessTest {
 protected:
  void SetUp() override {
#ifndef VLS_AGENT_TESTPROFILE_PATH
    GTEST_SKIP() << "this build has no test profile (VLS_TEST_PROFILE)";
#else
    // The X server first, outside the namespace (see test_profile_network_for_tests.hpp).
    x_ = std::make_unique<pl::XvfbForTests>(
        pl::XvfbOptions{.width = kScreenW, .height = kScreenH, .dpi = 96});
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    if (std::string problem = vls::testing::EnterNewNetworkNamespace(); !problem.empty()) {
      GTEST_SKIP() << "no network namespace of the test's own: " << problem;
    }
    AgentProcessTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vls::testing::MapProfileHostToLoopback(Root());
    // What Windows learns at every boot, in the hive files before the program starts (each
    // process of the Linux platform also shows it from memory).
    ASSERT_FALSE(pl::FillHardwareKeys(*pl::NewLinuxSystem(Root()).registry));
    user_.emplace("USERNAME", "marie");
    fonts_.SetUp();
    display_.emplace("DISPLAY", x_->Display());
    screen_ = std::make_unique<vls::session::ScreenPeerForTests>(x_->Display());
    ASSERT_TRUE(screen_->Started());
    ASSERT_TRUE(PaintKnownPicture(*screen_));

    // The program as downloaded: alone in its folder, under a name that chooses the mode.
    program_ = dir_.path() / "Téléchargements" / "VELISTO-Assistance";
    fs::create_directories(program_.parent_path());
    fs::copy_file(VLS_AGENT_TESTPROFILE_PATH, program_);
#endif
  }

  void TearDown() override {
    if (program_run_.Started()) {
      program_run_.Kill();
      program_run_.Wait();
    }
    AgentProcessTest::TearDown();
    gateway_ = nullptr;
    peers_.reset();
    screen_.reset();
    display_.reset();
    x_.reset();
    fonts_.TearDown();
  }

  // The relay and the gateway on the test profile's PKI at the profile's address, the gateway
  // playing `scenario`.
  void StartPeers(const std::string& scenario) {
#ifdef VLS_AGENT_TESTPROFILE_PATH
    peers_ = std::make_unique<SessionPeers>(
        dir_.path(), scenario, "",
        vls::testing::TestProfileGatewayArgs(dir_.path(), VLS_TEST_PROFILE_PKI_DIR));
    ASSERT_TRUE(peers_->Started()) << peers_->Errors();
    gateway_ = &peers_->Gateway();
    ASSERT_EQ(gateway_->Info("server_url"), "https://agent.velisto.test:443");
#endif
  }

  // The folders the program must leave as they were: the platform root, ProgramData and the
  // program's own folder.
  std::vector<std::vector<Entry>> Trees() const {
    return {TreeOf(Root()), TreeOf(dir_.path() / "ProgramData"), TreeOf(program_.parent_path())};
  }

  // The program started without arguments, until its window shows with the focus in its code
  // field.
  void StartProgram() {
    program_run_ = ChildProcessForTests({program_.string()}, dir_.path() / "program-out.txt",
                                        dir_.path() / "program-err.txt");
    ASSERT_TRUE(program_run_.Started());
    ASSERT_TRUE(Eventually(
        [&] {
          return (window_ = vls::testing::MappedWindowOfClass(*x_, "VelistoAssistance")) !=
                 XCB_NONE;
        },
        kAcrossProcesses))
        << ProgramErr();
    auto origin = vls::testing::ScreenOriginOf(*x_, window_);
    ASSERT_TRUE(origin);
    origin_ = *origin;
  }
  std::string ProgramErr() const { return ReadText(dir_.path() / "program-err.txt"); }

  // Its exit code, once it has ended by itself.
  int ProgramExit() {
    const std::uint32_t id = program_run_.Id();
    if (!Eventually([&] { return vls::testing::ProcessEnded(id); }, kAcrossProcesses)) return -1;
    const int code = program_run_.Wait();
    program_run_ = ChildProcessForTests();
    return code;
  }

  // A click at a 96-DPI client position of the window, the pointer then parked in a corner
  // (no hover left on the pictures).
  void Click(std::pair<int, int> at) {
    ClickAt(*x_, origin_.first + at.first, origin_.second + at.second);
    pl::MovePointerForTests(*x_, kScreenW - 10, kScreenH - 10);
  }
  // Into the code field, clicked first.
  void TypeCode(std::string_view text) {
    Click(kCodeField);
    ASSERT_TRUE(
        Eventually([&] { return vls::testing::HasInputFocus(*x_, window_); }, kAcrossProcesses));
    ASSERT_TRUE(pl::TypeForTests(*x_, text)) << text;
  }

  // The window once it has settled, against the picture `reference` (testdata/).
  void ExpectWindow(const std::string& reference) const {
    vls::testing::ExpectSettledWindow(
        *x_, window_, kWindowW, kWindowH, reference,
        std::vector<vls::winui::Rect>(std::begin(kTextAreas), std::end(kTextAreas)));
  }

  // The code typed and joined, the control connection opened with the join's ticket, the
  // technician's offer of session `id` shown in the consent dialog and allowed there.
  void JoinAndAllow(const std::string& id) {
    ASSERT_NO_FATAL_FAILURE(TypeCode("315 640"));
    Click(kConnect);
    auto joined = gateway_->WaitOne("join_request");
    ASSERT_TRUE(joined) << ProgramErr();
    EXPECT_EQ(StrMember(*joined, "code"), "315640");
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(StrMember(*joined, "host"), std::string(host).substr(0, std::string(host).find('.')));
    EXPECT_EQ(StrMember(*joined, "user"), "marie");
    EXPECT_TRUE(NoProblems(*joined)) << boost::json::serialize(*joined);
    auto answer = gateway_->WaitOne("join_answer");
    auto opened = gateway_->WaitOne("assist_open");
    ASSERT_TRUE(answer && opened) << ProgramErr();
    ticket_ = StrMember(*answer, "ticket");
    EXPECT_EQ(StrMember(*opened, "ticket"), ticket_);
    EXPECT_TRUE(NoProblems(*opened)) << boost::json::serialize(*opened);

    Act(R"({"do": "offer", "session_id": ")" + id + R"(", "stream_token": ")" + peers_->Admit(id) +
        R"(", "technician": "Luc Petit", "capabilities": ["CONTROL_INPUT"],
            "consent_timeout_seconds": 120})");
    ASSERT_TRUE(Eventually([&] { return ConsentDialogShown(*x_); }, kAcrossProcesses))
        << ProgramErr();
    EXPECT_TRUE(gateway_->Records("assist_decision").empty()) << "nothing before the answer";
    ClickAt(*x_, kAllowX, kAllowY);
    auto decision = gateway_->WaitOne("assist_decision");
    ASSERT_TRUE(decision) << ProgramErr();
    EXPECT_EQ(StrMember(*decision, "session_id"), id);
    EXPECT_EQ(StrMember(*decision, "decision"), "accepted");
    EXPECT_TRUE(NoProblems(*decision)) << boost::json::serialize(*decision);
    ASSERT_TRUE(Eventually([&] { return ConsentDialogGone(*x_); }, kAcrossProcesses));
    pl::MovePointerForTests(*x_, kScreenW - 10, kScreenH - 10);
  }

  void ExpectTreesAsBefore(const std::vector<std::vector<Entry>>& before) const {
    const std::vector<std::vector<Entry>> after = Trees();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(after[i] == before[i]) << "avant :\n"
                                         << Listing(before[i]) << "après :\n"
                                         << Listing(after[i]);
    }
  }

  // Runs control actions on the live assistance link.
  void Act(const std::string& actions) {
    ASSERT_TRUE(gateway_->Post("/assist/all/actions", actions)) << actions;
  }

  vls::winui::PixelImage Screen() const {
    return {kScreenW, kScreenH, x_->ReadPixels(0, 0, 0, kScreenW, kScreenH)};
  }

  pl::PinnedFontsForTests fonts_;
  std::optional<vls::base::ScopedEnv> user_;
  std::unique_ptr<pl::XvfbForTests> x_;
  std::optional<vls::base::ScopedEnv> display_;
  std::unique_ptr<vls::session::ScreenPeerForTests> screen_;
  std::unique_ptr<SessionPeers> peers_;
  TestGateway* gateway_ = nullptr;
  fs::path program_;
  ChildProcessForTests program_run_;
  std::string ticket_;
  xcb_window_t window_ = XCB_NONE;
  std::pair<int, int> origin_;
};

// The whole assistance: the code typed and joined, the technician's offer allowed in the
// session's own dialog, the screen at the viewer and its pointer on the X screen, then
// "Tout arrêter" ending the stream and the program, which leaves nothing behind.
TEST_F(AssistanceEndToEndTest, ACodeJoinsTheTechniciansSessionAndToutArreterEndsEverything) {
  ASSERT_NO_FATAL_FAILURE(StartPeers(kJoinScenario));
  const std::vector<std::vector<Entry>> before = Trees();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ExpectWindow("assist-e2e-code-96");
  ASSERT_NO_FATAL_FAILURE(JoinAndAllow("a-1"));
  // "Assistance en cours", the technician's name, and "Tout arrêter".
  ExpectWindow("assist-e2e-active-96");

  // The viewer moves the pointer onto the yellow block, away from every window and from the
  // points of the picture checked below (the pointer is in the frames).
  auto viewer = peers_->StartViewer("a-1", {R"({"t":"pm","x":15360,"y":53248})"});
  ASSERT_TRUE(viewer->WaitFor("frame")) << viewer->Summary() << ProgramErr();
  ASSERT_TRUE(Eventually(
      [&] {
        auto [x, y] = PointerOf(*x_);
        return std::abs(x - 300) <= 1 && std::abs(y - 650) <= 1;
      },
      kAcrossProcesses))
      << PointerOf(*x_).first << "," << PointerOf(*x_).second;
  ASSERT_TRUE(viewer->WaitFor("mark"));
  auto auth = peers_->RelayEvents("auth", "a-1");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_TRUE(auth[0].at("ok").as_bool()) << boost::json::serialize(auth[0]);
  // The screen as it is now, with the banner and the window: still since the viewer's first
  // frame, so that is the picture the viewer has.
  const vls::winui::PixelImage screen = Screen();

  Click(kConnect);  // "Tout arrêter"
  ASSERT_TRUE(Eventually([&] { return !peers_->RelayEvents("agent_closed", "a-1").empty(); },
                         kAcrossProcesses))
      << ProgramErr();
  EXPECT_EQ(ProgramExit(), 0) << ProgramErr();
  std::optional<vls::winui::PixelImage> viewed = viewer->Picture();
  ASSERT_TRUE(viewed);
  // The blocks that no window covers.
  ExpectSameAsScreen(*viewed, screen, 27, 12,
                     {{240, 240, 0xD03A2A},
                      {1040, 240, 0x2AA050},
                      {240, 600, 0xF0C020},
                      {1040, 600, 0xFFFFFF},
                      {640, 700, 0x6A4C9C}});
  EXPECT_TRUE(viewer->WaitFor("closed"));
  EXPECT_TRUE(
      Eventually([&] { return !gateway_->Records("assist_closed").empty(); }, kAcrossProcesses));
  EXPECT_EQ(ProgramErr().find(ticket_), std::string::npos) << "the ticket is never logged";
  EXPECT_EQ(ProgramErr().find("jeton-a-1"), std::string::npos) << "nor the stream token";
  ExpectTreesAsBefore(before);
}

// "Terminer" on the session's banner ends the session as the person's own end: the window tells
// so and offers "Fermer", which ends the program.
TEST_F(AssistanceEndToEndTest, TheBannersTerminerEndsTheSessionAndFermerTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartPeers(kJoinScenario));
  const std::vector<std::vector<Entry>> before = Trees();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(JoinAndAllow("b-1"));
  auto viewer = peers_->StartViewer("b-1", {});
  ASSERT_TRUE(viewer->WaitFor("frame")) << viewer->Summary() << ProgramErr();
  ASSERT_TRUE(
      Eventually([&] { return PixelAt(*x_, kStopX - 50, kStopY) == kStopRed; }, kAcrossProcesses));
  ClickAt(*x_, kStopX, kStopY);
  ASSERT_TRUE(Eventually([&] { return !peers_->RelayEvents("agent_closed", "b-1").empty(); },
                         kAcrossProcesses))
      << ProgramErr();
  auto sent = peers_->RelayEvents("agent", "b-1");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(StrMember(sent.back(), "text"), R"({"t":"end","reason":"USER_TERMINATED"})");
  // The run is over: the control connection closed, the window at "Assistance terminée" with
  // "Vous avez mis fin à l'assistance." and "Fermer".
  EXPECT_TRUE(
      Eventually([&] { return !gateway_->Records("assist_closed").empty(); }, kAcrossProcesses));
  pl::MovePointerForTests(*x_, kScreenW - 10, kScreenH - 10);
  ExpectWindow("assist-e2e-ended-96");
  Click(kConnect);  // "Fermer", where "Tout arrêter" was
  EXPECT_EQ(ProgramExit(), 0) << ProgramErr();
  ExpectTreesAsBefore(before);
}

// A code the assistance service does not know: its refusal shows under the field, which keeps
// the code as typed; "Fermer" then ends the program, nothing joined nor left behind.
TEST_F(AssistanceEndToEndTest, ARefusedCodeShowsTheServersAnswerAndKeepsTheCode) {
  ASSERT_NO_FATAL_FAILURE(StartPeers(kJoinScenario));
  const std::vector<std::vector<Entry>> before = Trees();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(TypeCode("271 828"));
  Click(kConnect);
  auto answer = gateway_->WaitOne("join_answer");
  ASSERT_TRUE(answer) << ProgramErr();
  EXPECT_EQ(answer->at("status").to_number<int>(), 401);
  // "Code incorrect ou expiré. Vérifiez-le auprès de votre technicien." under "271 828".
  ExpectWindow("assist-e2e-refused-96");
  EXPECT_TRUE(gateway_->Records("assist_open", 0).empty());

  Click(kCloseAlone);
  EXPECT_EQ(ProgramExit(), 0) << ProgramErr();
  ExpectTreesAsBefore(before);
}

}  // namespace

#endif  // __linux__
