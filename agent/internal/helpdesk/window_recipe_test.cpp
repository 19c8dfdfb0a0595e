/*
 * Checks how help-desk windows are made and how messages are routed, against fakes that log system
 * calls as text. A test sets what the fake system offers, runs a helper, then compares its result
 * and the logged calls, so argument order is checked too. DeskOnFakes gives a test its own kit,
 * environment and desk, so class registrations and live windows do not carry over from one test to
 * the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;
using ::testing::ElementsAre;

// A window record that tells which messages reached it.
class RecordingWindow final : public DeskWindow {
 public:
  platform::LResult wndProc(Hwnd window, std::uint32_t message, platform::WParam,
                            platform::LParam) override {
    seen.push_back({window, message});
    // The fake's default handling answers 0, so a 7 coming back from a callback proves that this
    // record took the message.
    return 7;
  }
  std::vector<std::pair<Hwnd, std::uint32_t>> seen;
};

struct DeskOnFakes {
  winui::FakeKit f;
  platform::FakeEnvironment env;
  // Declared last because it is built from the two members above, and members are initialised in
  // the order of their declaration.
  Desk desk{f.kit, env};
};

TEST(DeskRoutingTest, MessagesReachTheLiveWindowOfTheirKindOnly) {
  DeskOnFakes d;
  // One callback reference serves the whole test although the live window changes under it: the
  // target is looked up when a message arrives, not when the callback is fetched.
  const auto& callback = d.desk.callback(WindowKind::kHelpForm);
  const Hwnd older{0x100}, newer{0x200};
  // No live window: the default handling (the fake's DefWindowProc answers 0).
  EXPECT_EQ(callback(older, platform::kWmPaint, 0, 0), 0);

  auto form = std::make_shared<RecordingWindow>();
  d.desk.live(WindowKind::kHelpForm) = form;
  // Being created (handle still 0): every message reaches it.
  EXPECT_EQ(callback(newer, platform::kWmNcCreate, 0, 0), 7);
  // A record in the live slot does not count as a live window until it has a handle, even though
  // messages already reach it.
  EXPECT_FALSE(d.desk.hasLive(WindowKind::kHelpForm));
  form->hwnd = newer;
  EXPECT_TRUE(d.desk.hasLive(WindowKind::kHelpForm));
  EXPECT_EQ(callback(newer, platform::kWmPaint, 0, 0), 7);
  // A destroyed window of the kind that has a newer live one: the default handling.
  EXPECT_EQ(callback(older, platform::kWmPaint, 0, 0), 0);
  // Another kind's callback never reaches the form.
  EXPECT_EQ(d.desk.callback(WindowKind::kChats)(newer, platform::kWmPaint, 0, 0), 0);
  EXPECT_THAT(form->seen, ElementsAre(std::pair{newer, platform::kWmNcCreate},
                                      std::pair{newer, platform::kWmPaint}));
}

TEST(DeskRoutingTest, TheTrayTakesEveryMessageWhileThereIsOne) {
  DeskOnFakes d;
  auto tray = std::make_shared<RecordingWindow>();
  tray->hwnd = Hwnd{0x100};
  d.desk.live(WindowKind::kTray) = tray;
  // The message is for 0x300 while the tray's handle is 0x100: the comparison of handles that
  // guards the help form does not apply to the tray.
  EXPECT_EQ(d.desk.callback(WindowKind::kTray)(Hwnd{0x300}, platform::kWmApp + 2, 0, 0), 7);
}

TEST(DeskTest, ClassNamesOfTheFiveKinds) {
  EXPECT_EQ(ClassName(WindowKind::kTray), "VelistoTray");
  EXPECT_EQ(ClassName(WindowKind::kHelpForm), "VelistoHelpForm");
  EXPECT_EQ(ClassName(WindowKind::kChats), "VelistoChats");
  EXPECT_EQ(ClassName(WindowKind::kReboot), "VelistoReboot");
  EXPECT_EQ(ClassName(WindowKind::kAssistance), "VelistoAssistance");
}

TEST(InitDpiTest, AwarenessThenTheFirstDpiTheSystemGives) {
  struct Case {
    const char* name;
    bool has_context, has_aware, has_dpi_for_system;
    std::uint32_t system_dpi;
    int log_pixels;
    const char* awareness_call;  // the call made, "" for none
    int dpi;
  } cases[] = {
      {"everything", true, true, true, 144, 120, "SetProcessDpiAwarenessContext -2", 144},
      {"no context", false, true, true, 120, 96, "SetProcessDPIAware", 120},
      {"neither", false, false, true, 120, 96, "", 120},
      {"dpi for system 0", true, true, true, 0, 144, "SetProcessDpiAwarenessContext -2", 144},
      {"no dpi for system", true, true, false, 144, 120, "SetProcessDpiAwarenessContext -2", 120},
      {"nothing answers", true, true, false, 0, 0, "SetProcessDpiAwarenessContext -2", 96},
  };
  // In the row "dpi for system 0" the function exists but answers 0, so the 144 of the screen is
  // taken. In the last row that function is absent and the log pixels are 0, so neither source
  // counts and 96 is left.
  for (const Case& c : cases) {
    winui::FakeKit f;
    f.ui.SetAvailable(platform::OptionalFunction::kSetProcessDpiAwarenessContext, c.has_context);
    f.ui.SetAvailable(platform::OptionalFunction::kSetProcessDPIAware, c.has_aware);
    f.ui.SetAvailable(platform::OptionalFunction::kGetDpiForSystem, c.has_dpi_for_system);
    f.ui.SetSystemDpi(c.system_dpi);
    f.gdi.SetLogPixels(c.log_pixels);
    EXPECT_EQ(initDPI(f.ui, f.gdi), c.dpi) << c.name;
    // Both call lists are joined, so a run that made both awareness calls would give two entries
    // and fail the match against one.
    std::vector<std::string> awareness = f.CallsOf("SetProcessDpiAwarenessContext");
    for (const std::string& call : f.CallsOf("SetProcessDPIAware")) awareness.push_back(call);
    if (*c.awareness_call) {
      EXPECT_THAT(awareness, ElementsAre(c.awareness_call)) << c.name;
    } else {
      EXPECT_THAT(awareness, ::testing::IsEmpty()) << c.name;
    }
  }
}

// First row: (1920 - 561) / 2 = 679 and (1080 - 647) / 2 = 216, the halves dropped. On 800x600 a
// height of 969 gives -184, which is raised to 0, while a width of 840 gives -20, which the help
// form keeps and the chats window does not.
TEST(CentredOriginTest, CentredByIntegerDivisionAndKeptBelowTheTop) {
  struct Case {
    WindowKind kind;
    int screen_w, screen_h, w, h;
    platform::WinPoint at;
  } cases[] = {
      {WindowKind::kHelpForm, 1920, 1080, 561, 647, {679, 216}},
      {WindowKind::kHelpForm, 800, 600, 840, 969, {-20, 0}},  // taller: at the top; wider: x < 0
      {WindowKind::kChats, 800, 600, 840, 969, {0, 0}},       // the requests window stays on it
      {WindowKind::kReboot, 1024, 768, 1025, 100, {0, 334}},  // (1024 - 1025) / 2 is 0
      {WindowKind::kAssistance, 1024, 768, 1030, 100, {-3, 334}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centredOrigin(c.kind, c.screen_w, c.screen_h, c.w, c.h), c.at)
        << c.w << "x" << c.h << " on " << c.screen_w << "x" << c.screen_h;
  }
}

TEST(CreateDeskWindowTest, ScaledTruncatedCentredAndStyled) {
  DeskOnFakes d;
  // The screen size leads to the expected origin: (1920 - 721) / 2 = 599 and (1080 - 451) / 2 =
  // 314. The outer size equals the client size here because the fake's AdjustWindowRectEx adds no
  // frame.
  d.f.ui.SetScreen(1920, 1080);
  RecordingWindow record;
  base::Result<Hwnd> hwnd = createDeskWindow(d.desk, record,
                                             {.Kind = WindowKind::kReboot,
                                              .Title = "Redémarrage",
                                              .Style = platform::kWsCaption,
                                              .ExStyle = platform::kWsExTopmost,
                                              .ClientW = 481,
                                              .ClientH = 301,
                                              .Scale = 1.5});
  ASSERT_TRUE(hwnd) << hwnd.error().message();
  EXPECT_EQ(record.hwnd, *hwnd);
  // 481 × 1.5 = 721.5 and 301 × 1.5 = 451.5, truncated.
  EXPECT_THAT(d.f.CallsOf("AdjustWindowRectEx"),
              ElementsAre("AdjustWindowRectEx (0,0,721,451) 0xC00000 0x8"));
  EXPECT_THAT(d.f.CallsOf("CreateWindowEx"),
              ElementsAre("CreateWindowEx 0x8 \"VelistoReboot\" \"Redémarrage\" 0xC00000 599 314 "
                          "721 451 0 0"));
  EXPECT_EQ(d.f.Count("DwmSetWindowAttribute"), 4);  // the dark caption
}

TEST(CreateDeskWindowTest, FailuresAreWrappedAndLeaveNoHandle) {
  DeskOnFakes d;
  d.f.gdi.Log().FailOn("CreateWindowEx", platform::kErrorNotEnoughMemory);
  RecordingWindow record;
  base::Result<Hwnd> hwnd =
      createDeskWindow(d.desk, record, {.Kind = WindowKind::kChats, .ClientW = 10, .ClientH = 10});
  ASSERT_FALSE(hwnd);
  EXPECT_THAT(hwnd.error().message(), ::testing::StartsWith("CreateWindowEx: "));
  EXPECT_EQ(record.hwnd, Hwnd{});

  d.f.gdi.Log().ClearFailures();
  d.f.gdi.Log().FailOn("RegisterClassEx", platform::kErrorNotEnoughMemory);
  // Another kind than above: the chats class was registered in the first half, so a second try
  // with it would not reach RegisterClassEx.
  hwnd =
      createDeskWindow(d.desk, record, {.Kind = WindowKind::kReboot, .ClientW = 10, .ClientH = 10});
  ASSERT_FALSE(hwnd);
  EXPECT_THAT(hwnd.error().message(), ::testing::StartsWith("RegisterClassEx: "));
}

TEST(RegisterDeskClassTest, TheTrayClassIsBareAndEachClassIsRegisteredOnce) {
  DeskOnFakes d;
  // With an application icon on offer, the zeros in the tray's entry show that its class does not
  // ask for one, not that there was none.
  d.f.ui.SetAppIcon(true);
  ASSERT_FALSE(registerDeskClass(d.desk, WindowKind::kTray));
  ASSERT_FALSE(registerDeskClass(d.desk, WindowKind::kTray));
  ASSERT_FALSE(registerDeskClass(d.desk, WindowKind::kHelpForm));
  EXPECT_THAT(d.f.CallsOf("RegisterClassEx"),
              ElementsAre("RegisterClassEx \"VelistoTray\" 0x0 4194304 0 0 0",
                          "RegisterClassEx \"VelistoHelpForm\" 0x0 4194304 " +
                              winui::H(platform::kFakeAppIcon) + " 32512 0"));
}

TEST(WindowTextTest, AnEmptyTextNeedsNoSecondCall) {
  winui::FakeKit f;
  const Hwnd w = f.Window(10, 10);
  EXPECT_EQ(getText(f.ui, w), "");
  EXPECT_EQ(f.Count("GetWindowText"), 0);
  setText(f.ui, w, "Zoé");
  EXPECT_EQ(getText(f.ui, w), "Zoé");
  // Two reads, one call: the first read stopped at the length of 0.
  EXPECT_EQ(f.Count("GetWindowText"), 1);
}

TEST(MessageBoxTest, TitleAndTextGoInTheSystemsOrder) {
  winui::FakeKit f;
  // The helper takes the title before the text, the system call the text before the title; two
  // different strings make a swap visible.
  messageBox(f.ui, Hwnd{}, "Titre", "Texte", platform::kMbIconInformation);
  EXPECT_THAT(f.CallsOf("MessageBox"), ElementsAre("MessageBox 0 \"Texte\" \"Titre\" 0x40"));
}

}  // namespace
}  // namespace vls::helpdesk
