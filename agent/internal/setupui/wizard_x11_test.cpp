// The wizard on a real X server, driven through XTest like a customer: the code typed and
// resolved by the test gateway over TLS, the installation (scripted) and the enrolment (the
// service's files written by the test), the done view; a refused code; the unattended switch;
// each page compared with its reference picture at 96 and 144 DPI.
#ifdef __linux__

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <thread>

#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xtest_for_tests.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/setupui/operations_for_tests.hpp"
#include "agent/internal/setupui/resolve.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "agent/internal/setupui/wizard.hpp"
#include "agent/internal/winui/logos.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::setupui {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;

[[maybe_unused]] ::testing::Environment* const kPinnedFonts =
    ::testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

constexpr std::uint32_t kInfoBg = 0xEFF6FF, kDangerBg = 0xFEF2F2, kSuccessBg = 0xECFDF5;
constexpr std::uint32_t kSurface = 0xF8FAFC, kWhite = 0xFFFFFF;
// A primary button's face, somewhere on its accent-to-indigo gradient.
bool Blue(std::uint32_t p) { return (p & 0xFF) > 0xB0 && (p >> 16) < 0x80; }
constexpr base::testing::Patience kPatience{std::chrono::seconds(30),
                                            std::chrono::milliseconds(20)};

// Where text is drawn on any page (96-DPI units): glyph edges there may differ by a few levels.
const winui::Rect kTextAreas[] = {
    {24, 16, 220, 24},    // the header's wordmark
    {24, 44, 300, 18},    // the header's line
    {300, 20, 244, 32},   // the version pill
    {24, 84, 512, 26},    // intro
    {32, 129, 496, 22},   // the code's label and hint
    {32, 152, 496, 48},   // the code
    {32, 213, 496, 22},   // company and site labels
    {32, 236, 496, 38},   // company and site
    {24, 230, 512, 86},   // the notice on the code step
    {24, 304, 512, 86},   // the notice on the confirmation step
    {48, 240, 484, 250},  // the status texts of every page
    {36, 108, 500, 276},  // the summary card's texts
    {386, 290, 150, 44},  // the unattended button
    {18, 502, 524, 52},   // the footer's buttons
};

class WizardOnX11 : public ::testing::Test {
 protected:
  void SetUp() override { paths_ = config::NewPaths(dir_.path() / "VELISTO"); }
  void TearDown() override {
    if (runner_.joinable()) {
      // A test that failed half-way: the window is closed for it.
      const Hwnd w = Window();
      if (w != Hwnd{}) (void)ui().PostMessage(w, platform::kWmClose, 0, 0);
      runner_.join();
    }
  }

  void StartServer(int dpi) {
    x_ = std::make_unique<platform::XvfbForTests>(
        platform::XvfbOptions{.width = 1280, .height = 1000, .dpi = dpi});
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    backend_ = platform::NewX11Backend(x_->Display(), &clock_);
    const winui::Image& icon = winui::Logo("icon", 256);
    platform::RegisterAppIcon(icon.W, icon.H, icon.Pix);
    kit_ = std::make_unique<winui::Kit>(*backend_.user_interface, *backend_.gdi);
    s_ = dpi / 96.0;
    MovePointer(2, 998);  // away from the window
  }

  // The wizard on a thread of its own, as the program runs it, until its window is shown.
  void Run() {
    ops_ = testing::ScriptedOperations(svc_, paths_, clock_);
    if (gateway_) {
      ops_.profile = [this] {
        return base::Result<config::Config>(config::Config{
            gateway_->Info("server_url"), core::testing::ReadText(gateway_->InfoPath("ca_file"))});
      };
      ops_.resolve = [this](const base::Context& ctx, const config::Config& cfg,
                            const std::string& code) {
        return resolveCode(ctx, cfg, code, dialer_, base::SystemClock());
      };
    }
    runner_ = std::thread([this] { result_ = RunWith(*kit_, ops_); });
    ASSERT_TRUE(base::testing::Eventually(
        [&] {
          const Hwnd w = Window();
          return w != Hwnd{} && ui().IsWindowVisible(w);
        },
        kPatience));
    window_ = Window();
    origin_ = ui().ClientToScreen(window_, {0, 0});
  }
  void StartGateway() {
    gateway_ = std::make_unique<core::testing::TestGateway>(dir_.path(), "{}");
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
  }
  void Finish() {
    ASSERT_TRUE(runner_.joinable());
    runner_.join();
    EXPECT_FALSE(result_) << result_.message();
  }

  platform::X11UserInterface& ui() { return *backend_.user_interface; }
  Hwnd Window() { return backend_.user_interface ? ui().FindWindow(kClassName) : Hwnd{}; }

  // Input at 96-DPI client positions.
  void MovePointer(int x, int y) { platform::MovePointerForTests(*x_, x, y); }
  void Click(double x, double y) {
    platform::ClickForTests(*x_, origin_.X + static_cast<int>(x * s_),
                            origin_.Y + static_cast<int>(y * s_));
    MovePointer(2, 998);  // no hover left on the pictures
  }
  // Gives the wizard the X input focus, which the code field's keyboard focus stays under, by a
  // click on the page's background. Not on the field: a control takes the pointer when its
  // thread comes to the press, and keeps it until it comes to the release, so a click the test
  // sends in between (the keys typed do not wait for the wizard's thread) would reach the field.
  void ClickThePage() { Click(280, 470); }
  // Keys go where the X input focus is when the server takes them: the click that gives the
  // window its focus is handled by the wizard's thread, so typing waits until it has.
  bool WindowFocused() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(x_->Connection(), xcb_get_input_focus(x_->Connection()), nullptr);
    const bool focused = reply && reply->focus == ui().XWindowOf(window_);
    free(reply);
    return focused;
  }
  void Type(std::string_view text) {
    ASSERT_TRUE(base::testing::Eventually([&] { return WindowFocused(); }, kPatience));
    ASSERT_TRUE(platform::TypeForTests(*x_, text)) << text;
  }

  std::uint32_t Pixel(double x, double y) {
    (void)ui().GetCursorPos();  // one round trip: the server has drawn what it was sent
    return x_
        ->ReadPixels(ui().XWindowOf(window_), static_cast<int>(x * s_), static_cast<int>(y * s_), 1,
                     1)
        .at(0);
  }
  // Whether the status alert shows in `colour`: looked for along its right end, which is where
  // every page's alert box has its fill and no text.
  bool AlertIs(std::uint32_t colour) {
    for (double y = 250; y < 490; y += 2) {
      if (Pixel(536, y) == colour) return true;
    }
    return false;
  }
  void ExpectPage(const std::string& reference) {
    const int side = static_cast<int>(560 * s_);
    std::vector<winui::Rect> areas;
    for (const winui::Rect& r : kTextAreas) {
      areas.push_back(winui::Rect{r.X * s_, r.Y * s_, r.W * s_, r.H * s_}.Inset(-2));
    }
    // Settled first: two readings a moment apart agree (a button repaints itself after the
    // window, and a rewritten reference must not catch it half-way).
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(base::testing::Eventually(
        [&] {
          (void)ui().GetCursorPos();
          std::vector<std::uint32_t> now =
              x_->ReadPixels(ui().XWindowOf(window_), 0, 0, side, side);
          const bool same = now == before;
          before = std::move(now);
          return same;
        },
        {std::chrono::seconds(30), std::chrono::milliseconds(200)}));
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    // A late expose or a button's own paint may still change the picture for a moment.
    EXPECT_TRUE(base::testing::Eventually(
        [&] {
          (void)ui().GetCursorPos();
          last = winui::MatchesReference(
              {side, side, x_->ReadPixels(ui().XWindowOf(window_), 0, 0, side, side)}, reference,
              areas);
          return bool(last);
        },
        kPatience))
        << last.message();
  }

  platform::TempDirForTests dir_;
  config::Paths paths_;
  base::FakeClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<platform::XvfbForTests> x_;
  platform::X11Backend backend_;
  std::unique_ptr<winui::Kit> kit_;
  double s_ = 1;
  std::unique_ptr<core::testing::TestGateway> gateway_;
  netpath::Dialer dialer_{netpath::Dialer::Options{}};
  testing::ScriptedService svc_;
  Operations ops_;
  std::thread runner_;
  base::Error result_;
  Hwnd window_{};
  platform::WinPoint origin_;
};

TEST_F(WizardOnX11, ACodeTypedResolvedInstalledAndEnrolled) {
  StartServer(96);
  StartGateway();
  // The service: its identity is there once the installation returns; it reports its health
  // afresh all along (written by the test below).
  svc_.onInstall = [this] { (void)config::SaveState(paths_, testing::EnrolledState()); };
  Run();
  ExpectPage("wizard-code-96");

  ClickThePage();
  Type("h4zn-8cve-3gba");
  Click(460, 528);  // Continuer
  ASSERT_TRUE(gateway_->WaitOne("resolve_request"));
  // The confirmation step: the bound customer in the locked company field.
  ASSERT_TRUE(base::testing::Eventually([&] { return Pixel(40, 268) == kSurface; }, kPatience));
  ExpectPage("wizard-confirm-96");
  const auto requests = gateway_->Records("resolve_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("code"), "H4ZN8CVE3GBA");

  Click(460, 528);  // Installer
  ASSERT_TRUE(base::testing::Eventually([&] { return !svc_.Calls().empty(); }, kPatience));
  EXPECT_EQ(svc_.Calls().at(0), "install H4ZN8CVE3GBA /");
  // The poll, every 700 ms of the wizard's clock, until the done view: Fermer is primary and
  // Mettre à jour is gone. Each try gives the wizard time to poll before the clock moves on.
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        (void)config::SaveHealth(paths_, testing::HealthOf("connected", clock_.Now()));
        clock_.Advance(700ms);
        return Blue(Pixel(319, 512)) && Pixel(460, 512) == kWhite && AlertIs(kSuccessBg);
      },
      {std::chrono::seconds(60), std::chrono::milliseconds(150)}));
  ExpectPage("wizard-done-96");

  Click(319, 528);  // Fermer
  Finish();
}

TEST_F(WizardOnX11, ARefusedCode) {
  StartServer(96);
  StartGateway();
  ASSERT_TRUE(gateway_->Post("/queue/resolve", R"({"status": 403})"));
  Run();
  ClickThePage();
  Type("h4zn8cve3gba");
  Click(460, 528);
  ASSERT_TRUE(base::testing::Eventually([&] { return AlertIs(kDangerBg); }, kPatience));
  ExpectPage("wizard-refused-96");
  EXPECT_TRUE(svc_.Calls().empty());
  Click(319, 528);
  Finish();
}

TEST_F(WizardOnX11, TheUnattendedSwitch) {
  StartServer(96);
  ASSERT_FALSE(config::SaveState(paths_, testing::EnrolledState()));
  ASSERT_FALSE(config::SaveHealth(paths_, testing::HealthOf("connected", clock_.Now())));
  svc_.boxAnswer = platform::kIdYes;
  Run();
  ASSERT_TRUE(base::testing::Eventually([&] { return AlertIs(kInfoBg); }, kPatience));
  ExpectPage("wizard-maintenance-96");

  Click(460, 311);  // "Autoriser…", on the "Sans accord" row
  ASSERT_TRUE(base::testing::Eventually([&] { return AlertIs(kSuccessBg); }, kPatience));
  EXPECT_EQ(svc_.Calls(), (std::vector<std::string>{"unattended on", "repair"}));
  ASSERT_EQ(svc_.boxes.size(), 1u);
  EXPECT_EQ(svc_.boxes[0].second, 52u);
  ExpectPage("wizard-unattended-96");
  Click(319, 528);
  Finish();
}

TEST_F(WizardOnX11, At144Dpi) {
  StartServer(144);
  Run();
  ExpectPage("wizard-code-144");
  Click(319, 528);
  Finish();

  ASSERT_FALSE(config::SaveState(paths_, testing::EnrolledState("PENDING_APPROVAL")));
  ASSERT_FALSE(config::SaveHealth(paths_, testing::HealthOf("connecting", clock_.Now())));
  Run();
  ExpectPage("wizard-maintenance-144");
  Click(319, 528);
  Finish();
}

}  // namespace
}  // namespace vls::setupui

#endif  // __linux__
