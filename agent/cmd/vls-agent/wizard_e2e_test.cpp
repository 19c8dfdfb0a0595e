// The setup wizard of the real executable, as a customer meets it: the copy built with the build
// tree's test profile (vls-agent-testprofile) started without arguments, under an X server of the
// test's own and driven through XTest. The test gateway runs on that profile's PKI at the
// profile's address, agent.velisto.test port 443, which the platform's hosts file maps to
// 127.0.0.1 inside a network namespace of the test's own; the wizard resolves the code there,
// installs the service in the simulated service manager, and the service enrols and connects.
// The pages are compared with their pictures at 96 and 144 DPI (the X server's resolution, which
// the wizard takes as the system's).
//
// Installation needs root (the elevated token on Linux), the namespace CAP_SYS_ADMIN: the cases
// skip without them, and on a build without the test profile.
#if defined(__linux__)
#include <gtest/gtest.h>
#include <unistd.h>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/cmd/vls-agent/test_profile_network_for_tests.hpp"
#include "agent/cmd/vls-agent/x11_window_for_tests.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "agent/internal/platform/linux/xtest_for_tests.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace {

namespace fs = std::filesystem;
namespace p = vls::platform;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::StrMember;
using vls::testing::ChildProcessForTests;
using vls::testing::EnterNewNetworkNamespace;
using vls::testing::ReadText;
using vls::testing::TestGateway;

constexpr const char* kCode = "H4ZN8CVE3GBA";
constexpr std::uint32_t kInfoBg = 0xEFF6FF, kDangerBg = 0xFEF2F2, kSuccessBg = 0xECFDF5;
constexpr std::uint32_t kSurface = 0xF8FAFC, kWhite = 0xFFFFFF;
// A primary button's face, somewhere on its accent-to-indigo gradient.
bool Blue(std::uint32_t pixel) { return (pixel & 0xFF) > 0xB0 && (pixel >> 16) < 0x80; }

// Where text is drawn on the pages (96-DPI units): glyph edges there may differ by a few levels.
const vls::winui::Rect kTextAreas[] = {
    {24, 16, 220, 24},   {24, 44, 300, 18},  {300, 20, 244, 32},  {24, 84, 512, 26},
    {32, 129, 496, 22},  {32, 152, 496, 48}, {32, 213, 496, 22},  {32, 236, 496, 38},
    {24, 230, 512, 86},  {24, 304, 512, 86}, {48, 240, 484, 250}, {36, 108, 500, 276},
    {386, 290, 150, 44}, {18, 502, 524, 52},
};

class WizardEndToEndTest : public vls::testing::AgentProcessTest {
 protected:
  // The X server's resolution, which the wizard scales its window by.
  virtual int Dpi() const { return 96; }

  void SetUp() override {
#ifndef VLS_AGENT_TESTPROFILE_PATH
    GTEST_SKIP() << "this build has no test profile (VLS_TEST_PROFILE)";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "installation needs root, the elevated token on Linux";
    // The X server first, outside the namespace (see test_profile_network_for_tests.hpp).
    s_ = Dpi() / 96.0;
    x_ = std::make_unique<p::XvfbForTests>(
        p::XvfbOptions{.width = 1280, .height = 1000, .dpi = Dpi()});
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    if (std::string problem = EnterNewNetworkNamespace(); !problem.empty()) {
      GTEST_SKIP() << "no network namespace of the test's own: " << problem;
    }
    AgentProcessTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vls::base::SetEnvForTests("ProgramFiles", (dir_.path() / "Program Files").string());
    installed_ = vls::config::NewPaths(dir_.path() / "ProgramData" / "VELISTO");
    system_ = p::NewLinuxSystem(Root());
    vls::testing::MapProfileHostToLoopback(Root());
    fonts_.SetUp();
    display_.emplace("DISPLAY", x_->Display());
    Move(2, 998);
#endif
  }

  void TearDown() override {
    if (wizard_.Started()) {
      wizard_.Kill();
      wizard_.Wait();
    }
    if (system_.service_manager) vls::testing::StopServiceForTests(*system_.service_manager);
    AgentProcessTest::TearDown();
    gateway_.reset();
    display_.reset();
    x_.reset();
    fonts_.TearDown();
  }

  // The gateway on the test profile's PKI (a copy: it keeps its agent list there) at the
  // profile's address, with `scenario`.
  void StartGateway(const std::string& scenario) {
#ifdef VLS_AGENT_TESTPROFILE_PATH
    gateway_.emplace(dir_.path(), scenario,
                     vls::testing::TestProfileGatewayArgs(dir_.path(), VLS_TEST_PROFILE_PKI_DIR));
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
    ASSERT_EQ(gateway_->Info("server_url"), "https://agent.velisto.test:443");
#endif
  }

  // The wizard: the test-profile copy started without arguments, until its window shows.
  void StartWizard() {
#ifdef VLS_AGENT_TESTPROFILE_PATH
    wizard_ = ChildProcessForTests({VLS_AGENT_TESTPROFILE_PATH}, dir_.path() / "wizard-out.txt",
                                   dir_.path() / "wizard-err.txt");
    ASSERT_TRUE(wizard_.Started());
    ASSERT_TRUE(Eventually([&] { return (window_ = FindWizard()) != XCB_NONE; }, kAcrossProcesses))
        << WizardErr();
    auto origin = vls::testing::ScreenOriginOf(*x_, window_);
    ASSERT_TRUE(origin);
    origin_ = *origin;
#endif
  }
  std::string WizardErr() const { return ReadText(dir_.path() / "wizard-err.txt"); }

  // The mapped top-level window of class "VelistoSetup", none before it shows.
  xcb_window_t FindWizard() const { return vls::testing::MappedWindowOfClass(*x_, "VelistoSetup"); }

  // Input at 96-DPI client positions of the wizard (screen positions for Move).
  void Move(int x, int y) { p::MovePointerForTests(*x_, x, y); }
  void Click(int x, int y) {
    p::ClickForTests(*x_, origin_.first + Scaled(x), origin_.second + Scaled(y));
    Move(2, 998);  // no hover left on the pictures
  }
  int Scaled(double v) const { return static_cast<int>(v * s_); }
  // Gives the wizard the X input focus, which the code field's keyboard focus stays under, by a
  // click on the page's background. Not on the field: a control takes the pointer when its
  // thread comes to the press, and keeps it until it comes to the release, so a click the test
  // sends in between (the keys typed do not wait for the wizard's thread) would reach the field.
  void ClickThePage() { Click(280, 470); }
  // The page's name in testdata/ at this resolution.
  std::string Reference(const std::string& page) const {
    return "wizard-e2e-" + page + "-" + std::to_string(Dpi());
  }
  // Once the wizard holds the X focus that the click before gave it.
  void Type(std::string_view text) {
    ASSERT_TRUE(
        Eventually([&] { return vls::testing::HasInputFocus(*x_, window_); }, kAcrossProcesses));
    ASSERT_TRUE(p::TypeForTests(*x_, text)) << text;
  }

  // The pixel at a 96-DPI client position.
  std::uint32_t Pixel(int x, int y) const {
    const std::vector<std::uint32_t> p = x_->ReadPixels(window_, Scaled(x), Scaled(y), 1, 1);
    return p.empty() ? 0 : p[0];
  }
  // Whether the status alert shows in `colour`, looked for along its right end.
  bool AlertIs(std::uint32_t colour) const {
    for (int y = 250; y < 490; y += 2) {
      if (Pixel(536, y) == colour) return true;
    }
    return false;
  }
  bool DoneView() const {
    return Blue(Pixel(319, 512)) && Pixel(460, 512) == kWhite && AlertIs(kSuccessBg);
  }

  // The window once it has settled, against the picture of `page` (testdata/) at this resolution.
  void ExpectPage(const std::string& page) const {
    std::vector<vls::winui::Rect> areas;
    for (const vls::winui::Rect& r : kTextAreas) {
      areas.push_back(vls::winui::Rect{r.X * s_, r.Y * s_, r.W * s_, r.H * s_});
    }
    vls::testing::ExpectSettledWindow(*x_, window_, Scaled(560), Scaled(560), Reference(page),
                                      areas);
  }

  // Closes the wizard with its Fermer button; its exit code.
  int CloseWizard() {
    Click(319, 528);
    const int code = wizard_.Wait();
    wizard_ = ChildProcessForTests();
    return code;
  }

  p::PinnedFontsForTests fonts_;
  std::unique_ptr<p::XvfbForTests> x_;
  std::optional<vls::base::ScopedEnv> display_;
  std::optional<TestGateway> gateway_;
  vls::config::Paths installed_;
  p::System system_;
  ChildProcessForTests wizard_;
  xcb_window_t window_ = XCB_NONE;
  std::pair<int, int> origin_;
  double s_ = 1;
};

// The customer's main paths at each resolution.
class WizardPagesTest : public WizardEndToEndTest, public ::testing::WithParamInterface<int> {
 protected:
  int Dpi() const override { return GetParam(); }
};

TEST_P(WizardPagesTest, ACodeTypedIsResolvedInstalledEnrolledAndConnected) {
  StartGateway(R"({"enroll": {"default": {"setup_codes": ["H4ZN8CVE3GBA"]}},
                   "connect": {"default": {"inventory_requested": false}}})");
  StartWizard();
  ExpectPage("code");

  ClickThePage();
  Type("h4zn-8cve-3gba");
  Click(460, 528);  // Continuer
  auto resolved = gateway_->WaitOne("resolve_request");
  ASSERT_TRUE(resolved) << WizardErr();
  EXPECT_EQ(StrMember(*resolved, "code"), kCode);
  EXPECT_TRUE(vls::core::testing::NoProblems(*resolved)) << boost::json::serialize(*resolved);
  // The confirmation step: the bound customer in the locked company field.
  ASSERT_TRUE(Eventually([&] { return Pixel(40, 268) == kSurface; }, kAcrossProcesses));
  ExpectPage("confirm");

  Click(460, 528);  // Installer
  // The service enrols with the code and connects; the wizard's poll then shows the done view.
  auto enrolled = gateway_->WaitOne("enroll_request");
  ASSERT_TRUE(enrolled) << WizardErr();
  EXPECT_EQ(vls::core::testing::Member(*enrolled, {"detail", "request", "setup_code"}), kCode)
      << boost::json::serialize(*enrolled);
  ASSERT_TRUE(gateway_->WaitOne("hello_ack")) << ReadText(installed_.LogDir / "agent.log");
  ASSERT_TRUE(Eventually([&] { return DoneView(); }, kAcrossProcesses))
      << ReadText(installed_.Health) << WizardErr();
  ExpectPage("done");

  auto state = vls::config::LoadState(installed_);
  ASSERT_TRUE(state);
  auto status = system_.service_manager->Query("VelistoAgent");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, p::ServiceState::kRunning);
  auto registration = system_.service_manager->QueryConfig("VelistoAgent");
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->image, dir_.path() / "Program Files" / "VELISTO" / "vls-agent.exe");
  // The installed service keeps the wizard's built-in profile.
  auto config = vls::config::LoadConfig(installed_);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_FALSE(config->invalid) << config->invalid.message();
  EXPECT_EQ(config->config.server_url, VLS_TEST_PROFILE_URL);
  EXPECT_EQ(config->config.server_ca_pem, ReadText(VLS_TEST_PROFILE_CA_FILE));

  EXPECT_EQ(CloseWizard(), 0) << WizardErr();
}

TEST_P(WizardPagesTest, ACodeTheGatewayRefusesShowsWhyAndInstallsNothing) {
  StartGateway("{}");
  ASSERT_TRUE(gateway_->Post("/queue/resolve", R"({"status": 403})"));
  StartWizard();
  ClickThePage();
  Type("h4zn8cve3gba");
  Click(460, 528);
  ASSERT_TRUE(gateway_->WaitOne("resolve_answer")) << WizardErr();
  ASSERT_TRUE(Eventually([&] { return AlertIs(kDangerBg); }, kAcrossProcesses));
  // "Code invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre technicien."
  ExpectPage("refused");
  EXPECT_FALSE(system_.service_manager->Query("VelistoAgent"));
  EXPECT_EQ(CloseWizard(), 0) << WizardErr();
}

INSTANTIATE_TEST_SUITE_P(Resolutions, WizardPagesTest, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param) + "Dpi";
                         });

// A gateway that resolves the code but refuses the enrolment: what the installation leaves, and
// the customer's way on with a new code.
struct EnrolmentRefusal {
  int status;
  const char* problem;  // the problem type of the gateway's answer
  bool reopen;          // the customer closes the wizard and comes back with the new code
};
void PrintTo(const EnrolmentRefusal& refusal, std::ostream* out) {
  *out << "HTTP " << refusal.status << " " << refusal.problem
       << (refusal.reopen ? ", reopened" : "");
}

class WizardEnrolmentRefusedTest : public WizardEndToEndTest,
                                   public ::testing::WithParamInterface<EnrolmentRefusal> {};

TEST_P(WizardEnrolmentRefusedTest, KeepsTheServiceEnrolsNothingAndTakesANewCode) {
  StartGateway(R"({"connect": {"default": {"inventory_requested": false}}})");
  ASSERT_TRUE(
      gateway_->Post("/queue/enroll", R"({"status": )" + std::to_string(GetParam().status) + "}"));
  StartWizard();
  ClickThePage();
  Type("h4zn-8cve-3gba");
  Click(460, 528);  // Continuer
  ASSERT_TRUE(Eventually([&] { return Pixel(40, 268) == kSurface; }, kAcrossProcesses))
      << WizardErr();
  Click(460, 528);  // Installer
  auto refused = gateway_->WaitOne("enroll_answer");
  ASSERT_TRUE(refused) << WizardErr();
  EXPECT_EQ(vls::core::testing::IntMember(*refused, "status"), GetParam().status);

  // "Code refusé : il est invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre
  // technicien." over the code entry, its field emptied and editable, Continuer again.
  ASSERT_TRUE(Eventually([&] { return AlertIs(kDangerBg); }, kAcrossProcesses))
      << ReadText(installed_.LogDir / "agent.log") << WizardErr();
  ExpectPage("enrolment-refused");
  // Nothing enrolled: no identity, no device key, the code and the customer forgotten, the
  // refusal recorded for the wizard.
  EXPECT_FALSE(vls::config::LoadState(installed_));
  EXPECT_EQ(KeyFiles(), 0);
  EXPECT_FALSE(fs::exists(installed_.Setup));
  auto result = vls::config::LoadEnrollResult(installed_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "refused");
  EXPECT_NE(
      result->detail.find("HTTP " + std::to_string(GetParam().status) + " " + GetParam().problem),
      std::string::npos)
      << result->detail;
  auto agents = gateway_->Get("/agents");
  ASSERT_TRUE(agents);
  EXPECT_TRUE(agents->is_object() && agents->as_object().empty()) << *agents;
  // The installation stays: the service registered and running, waiting for a new code.
  auto status = system_.service_manager->Query("VelistoAgent");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, p::ServiceState::kRunning);
  EXPECT_TRUE(fs::exists(dir_.path() / "Program Files" / "VELISTO" / "vls-agent.exe"));

  if (GetParam().reopen) {
    EXPECT_EQ(CloseWizard(), 0) << WizardErr();
    StartWizard();
    // "Installation interrompue : saisissez votre code pour reprendre."
    ASSERT_TRUE(Eventually([&] { return AlertIs(kInfoBg); }, kAcrossProcesses)) << WizardErr();
    ExpectPage("interrupted");
    ClickThePage();
  }
  // A new code from the technician: resolved, then given to the service already installed.
  Type("k7pq-m3xr-9twd");
  Click(460, 528);  // Continuer
  ASSERT_EQ(gateway_->Wait("resolve_request", 2).size(), 2u) << WizardErr();
  // The confirmation step, not the check before it: while the code is checked, the refused
  // page's code field is disabled (the surface colour at that place) and its alert is an
  // information, and a click on the button is ignored. Only the confirmation labels the button
  // "Installer" (white text where "Continuer" has none).
  ASSERT_TRUE(Eventually(
      [&] {
        return Pixel(40, 268) == kSurface && !AlertIs(kDangerBg) && Pixel(436, 528) == kWhite;
      },
      kAcrossProcesses))
      << WizardErr();
  Click(460, 528);  // Installer
  auto requests = gateway_->Wait("enroll_request", 2);
  ASSERT_EQ(requests.size(), 2u) << ReadText(installed_.LogDir / "agent.log") << WizardErr();
  EXPECT_EQ(vls::core::testing::Member(requests[1], {"detail", "request", "setup_code"}),
            "K7PQM3XR9TWD")
      << boost::json::serialize(requests[1]);
  ASSERT_TRUE(Eventually([&] { return DoneView(); }, kAcrossProcesses))
      << ReadText(installed_.Health) << WizardErr();
  EXPECT_TRUE(vls::config::LoadState(installed_));
  EXPECT_FALSE(fs::exists(installed_.EnrollResult));
  EXPECT_EQ(CloseWizard(), 0) << WizardErr();
}

INSTANTIATE_TEST_SUITE_P(Statuses, WizardEnrolmentRefusedTest,
                         ::testing::Values(EnrolmentRefusal{403, "invalid-token", false},
                                           EnrolmentRefusal{409, "already-enrolled", true},
                                           EnrolmentRefusal{410, "token-expired", false}),
                         [](const ::testing::TestParamInfo<EnrolmentRefusal>& info) {
                           return "Http" + std::to_string(info.param.status);
                         });

}  // namespace

#endif  // __linux__
