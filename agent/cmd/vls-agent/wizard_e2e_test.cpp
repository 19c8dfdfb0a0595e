// The setup wizard of the real executable, as a customer meets it: the copy built with the build
// tree's test profile (vls-agent-testprofile) started without arguments, under an X server of the
// test's own and driven through XTest. The test gateway runs on that profile's PKI at the
// profile's address, agent.velisto.test port 443, which the platform's hosts file maps to
// 127.0.0.1 inside a network namespace of the test's own; the wizard resolves the code there,
// installs the service in the simulated service manager, and the service enrols and connects.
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
constexpr std::uint32_t kDangerBg = 0xFEF2F2, kSuccessBg = 0xECFDF5;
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
  void SetUp() override {
#ifndef VLS_AGENT_TESTPROFILE_PATH
    GTEST_SKIP() << "this build has no test profile (VLS_TEST_PROFILE)";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "installation needs root, the elevated token on Linux";
    // The X server first, outside the namespace (see test_profile_network_for_tests.hpp).
    x_ = std::make_unique<p::XvfbForTests>(p::XvfbOptions{.width = 1280, .height = 1000});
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
    p::ClickForTests(*x_, origin_.first + x, origin_.second + y);
    Move(2, 998);  // no hover left on the pictures
  }
  // Once the wizard holds the X focus that the click before gave it.
  void Type(std::string_view text) {
    ASSERT_TRUE(
        Eventually([&] { return vls::testing::HasInputFocus(*x_, window_); }, kAcrossProcesses));
    ASSERT_TRUE(p::TypeForTests(*x_, text)) << text;
  }

  std::uint32_t Pixel(int x, int y) const {
    const std::vector<std::uint32_t> p = x_->ReadPixels(window_, x, y, 1, 1);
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

  // The window once it has settled, against the picture `reference` (testdata/).
  void ExpectPage(const std::string& reference) const {
    vls::testing::ExpectSettledWindow(
        *x_, window_, 560, 560, reference,
        std::vector<vls::winui::Rect>(std::begin(kTextAreas), std::end(kTextAreas)));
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
};

TEST_F(WizardEndToEndTest, ACodeTypedIsResolvedInstalledEnrolledAndConnected) {
  StartGateway(R"({"enroll": {"default": {"setup_codes": ["H4ZN8CVE3GBA"]}},
                   "connect": {"default": {"inventory_requested": false}}})");
  StartWizard();
  ExpectPage("wizard-e2e-code-96");

  Click(280, 176);  // the code field
  Type("h4zn-8cve-3gba");
  Click(460, 528);  // Continuer
  auto resolved = gateway_->WaitOne("resolve_request");
  ASSERT_TRUE(resolved) << WizardErr();
  EXPECT_EQ(StrMember(*resolved, "code"), kCode);
  EXPECT_TRUE(vls::core::testing::NoProblems(*resolved)) << boost::json::serialize(*resolved);
  // The confirmation step: the bound customer in the locked company field.
  ASSERT_TRUE(Eventually([&] { return Pixel(40, 268) == kSurface; }, kAcrossProcesses));
  ExpectPage("wizard-e2e-confirm-96");

  Click(460, 528);  // Installer
  // The service enrols with the code and connects; the wizard's poll then shows the done view.
  auto enrolled = gateway_->WaitOne("enroll_request");
  ASSERT_TRUE(enrolled) << WizardErr();
  EXPECT_EQ(vls::core::testing::Member(*enrolled, {"detail", "request", "setup_code"}), kCode)
      << boost::json::serialize(*enrolled);
  ASSERT_TRUE(gateway_->WaitOne("hello_ack")) << ReadText(installed_.LogDir / "agent.log");
  ASSERT_TRUE(Eventually([&] { return DoneView(); }, kAcrossProcesses))
      << ReadText(installed_.Health) << WizardErr();
  ExpectPage("wizard-e2e-done-96");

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

TEST_F(WizardEndToEndTest, ACodeTheGatewayRefusesShowsWhyAndInstallsNothing) {
  StartGateway("{}");
  ASSERT_TRUE(gateway_->Post("/queue/resolve", R"({"status": 403})"));
  StartWizard();
  Click(280, 176);
  Type("h4zn8cve3gba");
  Click(460, 528);
  ASSERT_TRUE(gateway_->WaitOne("resolve_answer")) << WizardErr();
  ASSERT_TRUE(Eventually([&] { return AlertIs(kDangerBg); }, kAcrossProcesses));
  // "Code invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre technicien."
  ExpectPage("wizard-e2e-refused-96");
  EXPECT_FALSE(system_.service_manager->Query("VelistoAgent"));
  EXPECT_EQ(CloseWizard(), 0) << WizardErr();
}

}  // namespace

#endif  // __linux__
