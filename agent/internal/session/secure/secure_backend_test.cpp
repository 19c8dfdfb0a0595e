// The secure worker's backend on the recording fakes: its construction checks, the desktop
// tests, the banner check, the switch count, and input on the Default desktop.
#include "agent/internal/session/secure/secure_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "agent/internal/platform/fake/fake_cursors.hpp"
#include "agent/internal/platform/fake/fake_desktop.hpp"
#include "agent/internal/platform/fake/fake_desktop_duplication.hpp"
#include "agent/internal/platform/fake/fake_desktops.hpp"
#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/fake/fake_monitors.hpp"
#include "agent/internal/platform/fake/fake_screen_copy.hpp"
#include "agent/internal/platform/fake/fake_sessions.hpp"
#include "agent/internal/platform/fake/fake_tokens.hpp"
#include "agent/internal/platform/fake/fake_user_interface.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

constexpr platform::WindowHandle kBanner = 500;
constexpr platform::WindowHandle kStop = 501;
// The banner counts as the worker's own when its process has this id; foreign windows below use
// 777.
constexpr uint32_t kOwnPid = 100;

// Session 1 matches the token and console that Fakes sets up, and control lets input through.
const SecureConfig kConfig{
    .session_id = 1, .technician_name = "Zoé Martin", .device_name = "PC-ACCUEIL", .control = true};

// Short waits: the fakes answer at once or never.
const secureBackendWaits kWaits{.ready = 2s, .decision = 2s, .done = 1s};

// A machine on which every construction check passes, so that a case has to spoil one thing only.
// The fakes are shared with the backend, and a test can still change them after the backend is
// made.
struct Fakes {
  Fakes() {
    platform::FakeTokens::FakeProcess own;
    own.token.user = "S-1-5-18";
    own.token.session_id = 1;
    // Entry 0 is the process itself, which the backend asks for with ProcessToken(0) and
    // ProcessSessionId(0).
    tokens->processes[0] = own;
    sessions->SetConsole(1);
    windows->own_pid = kOwnPid;
    // The worker's banner, shown with its stop button.
    windows->top_levels = {{kBanner, "VelistoSessionBanner"}};
    windows->processes = {{kBanner, kOwnPid}};
    // The stop button has its own visibility: hiding it alone must be enough to fail the banner
    // check.
    windows->visible = {kBanner, kStop};
    // The button is looked up under the banner by control id 10.
    windows->dialog_items = {{{kBanner, 10}, kStop}};
  }

  // Monitors, screen copy, duplication and cursors are new at each call, but both picture sources
  // read the same pixels.
  platform::System system() const {
    platform::System s;
    s.tokens = tokens;
    s.sessions = sessions;
    s.desktops = desktops;
    s.window_processes = windows;
    s.user_interface = ui;
    s.gdi = gdi;
    s.synthetic_input = input;
    s.monitors = std::make_shared<platform::FakeMonitors>();
    s.screen_copy = std::make_shared<platform::FakeScreenCopy>(pixels);
    s.desktop_duplication = std::make_shared<platform::FakeDesktopDuplication>(pixels);
    s.cursors = std::make_shared<platform::FakeCursors>();
    return s;
  }

  // The full construction, checks and banner thread included; the caller closes what it gets.
  base::Result<std::unique_ptr<secureBackend>> make(const SecureConfig& cfg = kConfig) {
    return newWindowsSecureBackend(cfg, system(), kWaits);
  }

  // A backend made without its construction, for its checks alone.
  std::unique_ptr<windowsSecureBackend> bare(const SecureConfig& cfg = kConfig) {
    // Handle 0 means there is no desktop for close() to give back, and since start() is not run
    // there is no banner handle either.
    return std::make_unique<windowsSecureBackend>(cfg, system(), 0, kWaits);
  }

  std::shared_ptr<platform::FakeTokens> tokens = std::make_shared<platform::FakeTokens>();
  std::shared_ptr<platform::FakeSessions> sessions = std::make_shared<platform::FakeSessions>();
  std::shared_ptr<platform::FakeDesktops> desktops = std::make_shared<platform::FakeDesktops>();
  std::shared_ptr<platform::FakeWindowProcesses> windows =
      std::make_shared<platform::FakeWindowProcesses>();
  std::shared_ptr<platform::FakeGdi> gdi = std::make_shared<platform::FakeGdi>();
  // Built from *gdi, so gdi must stay declared above it: members are initialised in the order they
  // are declared.
  std::shared_ptr<platform::FakeUserInterface> ui =
      std::make_shared<platform::FakeUserInterface>(*gdi);
  std::shared_ptr<platform::FakeSyntheticInput> input =
      std::make_shared<platform::FakeSyntheticInput>();
  std::shared_ptr<platform::FakeScreenPixels> pixels =
      std::make_shared<platform::FakeScreenPixels>();
};

// One change to a working machine and the message that construction must then give.
struct ConstructionCase {
  std::string name;
  std::function<void(Fakes&)> arrange;
  std::string error;  // empty: made
};

class SecureBackendConstruction : public ::testing::TestWithParam<ConstructionCase> {};

// The exact message is compared because it tells which check refused: a case that failed at
// another step would show a different one.
TEST_P(SecureBackendConstruction, ChecksInOrder) {
  Fakes f;
  GetParam().arrange(f);
  auto made = f.make();
  if (GetParam().error.empty()) {
    ASSERT_TRUE(made) << made.error().message();
    (*made)->close();
  } else {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), GetParam().error);
  }
  // Whatever happened, no desktop stays open once the backend is closed and the banner thread
  // has gone (its own handle is closed by its last step).
  for (int i = 0; i < 200 && f.desktops->OpenCount() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(f.desktops->OpenCount(), 0u);
}

// The station is compared without case, so "winsta0" is made, while the desktop must open under
// exactly "Winlogon", so "winlogon" is refused. A failure inside the banner thread, such as a
// refused hook or a window not made, comes back as "secure banner unavailable", not as a timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureBackendConstruction,
    ::testing::Values(
        ConstructionCase{"Made", [](Fakes&) {}, ""},
        ConstructionCase{
            "NotSystem",
            [](Fakes& f) { f.tokens->processes[0].token.user = "S-1-5-21-1-2-3-1001"; },
            "SYSTEM identity required"},
        ConstructionCase{
            "UserUnreadable",
            [](Fakes& f) { f.tokens->processes[0].token.user_error = platform::ErrAccessDenied; },
            "SYSTEM identity required"},
        ConstructionCase{
            "TokenUnreadable",
            [](Fakes& f) { f.tokens->processes[0].open_error = platform::ErrAccessDenied; },
            "SYSTEM identity required"},
        ConstructionCase{"OwnSessionElsewhere",
                         [](Fakes& f) { f.tokens->processes[0].token.session_id = 2; },
                         "console session mismatch"},
        ConstructionCase{"ConsoleElsewhere", [](Fakes& f) { f.sessions->SetConsole(2); },
                         "console session mismatch"},
        ConstructionCase{"NoConsole",
                         [](Fakes& f) { f.sessions->SetConsole(platform::kNoConsoleSession); },
                         "console session mismatch"},
        ConstructionCase{"StationInLowerCase", [](Fakes& f) { f.desktops->station = "winsta0"; },
                         ""},
        ConstructionCase{"ServiceStation",
                         [](Fakes& f) { f.desktops->station = "Service-0x0-3e7$"; },
                         "interactive station required"},
        ConstructionCase{"StationUnreadable", [](Fakes& f) { f.desktops->station = ""; },
                         "interactive station required"},
        ConstructionCase{"NoWinlogon", [](Fakes& f) { f.desktops->opens_as.erase("Winlogon"); },
                         "cannot open desktop"},
        ConstructionCase{"WinlogonRefused",
                         [](Fakes& f) { f.desktops->open_error = platform::ErrAccessDenied; },
                         "cannot open desktop"},
        ConstructionCase{"OpensUnderAnotherName",
                         [](Fakes& f) { f.desktops->opens_as["Winlogon"] = "winlogon"; },
                         "unexpected desktop"},
        ConstructionCase{"NotAttached",
                         [](Fakes& f) { f.desktops->attach_error = platform::ErrAccessDenied; },
                         "cannot attach desktop"},
        ConstructionCase{"HookRefused",
                         [](Fakes& f) { f.desktops->hook_error = platform::ErrAccessDenied; },
                         "secure banner unavailable"},
        ConstructionCase{"BannerWindowNotMade",
                         [](Fakes& f) { f.ui->Log().FailOn("CreateWindowEx", 8); },
                         "secure banner unavailable"},
        ConstructionCase{"BannerNotSeen", [](Fakes& f) { f.windows->top_levels.clear(); },
                         "secure banner unavailable"},
        ConstructionCase{"StopButtonHidden", [](Fakes& f) { f.windows->visible.erase(kStop); },
                         "secure banner unavailable"}),
    [](const auto& info) { return info.param.name; });

TEST(SecureBackend, ABannerThreadThatNeverAnswersTimesOut) {
  Fakes f;
  // The banner thread outlives the test: what it waits on is shared with it.
  auto release = std::make_shared<base::Event>();
  // The hook step blocks the banner thread, so no decision ever reaches waitDecision(). The lambda
  // keeps its own reference to the event.
  f.desktops->before_hook = [release] { release->Wait(); };
  // Shorter than kWaits because here the wait for the decision really runs out.
  const secureBackendWaits waits{.ready = 50ms, .decision = 50ms, .done = 50ms};
  auto made = newWindowsSecureBackend(kConfig, f.system(), waits);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "secure banner timeout");
  // Lets the blocked thread go on once the result has been checked.
  release->Close();
}

TEST(SecureBackend, DesktopsOpenWithTheWorkersAccess) {
  Fakes f;
  auto made = f.make();
  ASSERT_TRUE(made) << made.error().message();
  (*made)->close();
  // Held while the records are read, since the banner thread uses the same fake.
  auto lock = f.desktops->Lock();
  ASSERT_THAT(f.desktops->opened_names, ::testing::Each(std::string("Winlogon")));
  // 0xCB is kSecureDesktopAccess spelled out: 0x01 read objects, 0x02 create window, 0x08 hook
  // control, 0x40 enumerate and 0x80 write objects. A literal makes a change to the constant show
  // up here.
  EXPECT_EQ(f.desktops->accesses.front(), 0xCBu);
}

// One change to the window list, and whether the banner still counts as shown.
struct BannerCase {
  std::string name;
  std::function<void(platform::FakeWindowProcesses&)> arrange;
  bool visible;
};

class SecureBackendBanner : public ::testing::TestWithParam<BannerCase> {};

TEST_P(SecureBackendBanner, IsTheWorkersOwnAndShown) {
  Fakes f;
  GetParam().arrange(*f.windows);
  // No banner thread runs here, so the answer comes from the window fake alone.
  EXPECT_EQ(f.bare()->bannerVisible(), GetParam().visible);
}

// `count` windows of the banner's class from another process, ahead of the worker's own.
void ForeignAhead(platform::FakeWindowProcesses& w, int count) {
  std::vector<std::pair<platform::WindowHandle, std::string>> list;
  for (int i = 0; i < count; ++i) {
    // Windows take handles from 1000 and their buttons from 6000, so with 64 of them neither range
    // meets kBanner (500) or kStop (501).
    const platform::WindowHandle foreign = 1000 + static_cast<platform::WindowHandle>(i);
    list.emplace_back(foreign, "VelistoSessionBanner");
    w.processes[foreign] = 777;
    w.visible.insert(foreign);
    // Each foreign window is complete, visible and has a visible button under id 10, so the
    // process id alone sets it apart from the worker's banner.
    w.dialog_items[{foreign, 10}] = foreign + 5000;
    w.visible.insert(foreign + 5000);
  }
  // The worker's window goes last, so the search has to pass every foreign one first.
  list.insert(list.end(), w.top_levels.begin(), w.top_levels.end());
  w.top_levels = list;
}

// The search looks at kBannerWindowsLooked (64) windows of the class. With 63 ahead the worker's
// own is the 64th and is still found; with 64 ahead it is the 65th and is never reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureBackendBanner,
    ::testing::Values(
        BannerCase{"Shown", [](auto&) {}, true},
        BannerCase{"NoWindow", [](auto& w) { w.top_levels.clear(); }, false},
        BannerCase{"WindowHidden", [](auto& w) { w.visible.erase(kBanner); }, false},
        BannerCase{"StopHidden", [](auto& w) { w.visible.erase(kStop); }, false},
        BannerCase{"NoStopButton", [](auto& w) { w.dialog_items.clear(); }, false},
        BannerCase{"StopUnderAnotherId",
                   [](auto& w) {
                     w.dialog_items.clear();
                     // The button exists and is visible, but a lookup of id 10 does not find it.
                     w.dialog_items[{kBanner, 11}] = kStop;
                   },
                   false},
        BannerCase{"OtherClassOnly",
                   [](auto& w) {
                     w.top_levels = {{kBanner, "VelistoSessionUI"}};
                   },
                   false},
        BannerCase{"OnlyAnotherProcesss", [](auto& w) { w.processes[kBanner] = 777; }, false},
        BannerCase{"AnotherProcessAhead", [](auto& w) { ForeignAhead(w, 1); }, true},
        BannerCase{"SixtyThreeAhead", [](auto& w) { ForeignAhead(w, 63); }, true},
        BannerCase{"SixtyFourAhead", [](auto& w) { ForeignAhead(w, 64); }, false},
        BannerCase{"FirstOwnHiddenDecides",
                   [](auto& w) {
                     // Window 400 has the right class and process but is not in the visible set.
                     // It comes before the good banner and the answer is still false: the first
                     // window of our own decides, and the search does not go on to a better one.
                     w.top_levels.insert(w.top_levels.begin(), {400, "VelistoSessionBanner"});
                     w.processes[400] = kOwnPid;
                   },
                   false}),
    [](const auto& info) { return info.param.name; });

// Both answers may be false, as on a screen saver, so neither can be worked out by negating the
// other.
struct DesktopCase {
  std::string name;
  std::function<void(Fakes&)> arrange;
  bool secure;       // inputDesktopActive
  bool user_active;  // defaultInputActive
};

class SecureBackendDesktops : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(SecureBackendDesktops, ToldApart) {
  Fakes f;
  auto backend = f.bare();
  // Attaches the test's own thread, which stands for the serving thread: the checks look at the
  // calling thread's desktop as well as the input desktop.
  auto desk = attachNamedDesktop(*f.desktops, "Winlogon");
  ASSERT_TRUE(desk) << desk.error().message();
  // Runs after the attachment, so that a case can move the thread to another desktop.
  GetParam().arrange(f);
  EXPECT_EQ(backend->inputDesktopActive(), GetParam().secure);
  EXPECT_EQ(backend->defaultInputActive(), GetParam().user_active);
}

// Desktop names are matched exactly, unlike the station's: "winlogon" is not the secure desktop.
// An unreadable input desktop or a console in another session makes both answers false. With the
// thread on Default, the secure answer is false even though the input desktop was not changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureBackendDesktops,
    ::testing::Values(
        DesktopCase{"SecureInput", [](Fakes&) {}, true, false},
        DesktopCase{"UserInput", [](Fakes& f) { f.desktops->input = "Default"; }, false, true},
        DesktopCase{"ScreenSaver", [](Fakes& f) { f.desktops->input = "Screen-saver"; }, false,
                    false},
        DesktopCase{"LowerCaseName", [](Fakes& f) { f.desktops->input = "winlogon"; }, false,
                    false},
        DesktopCase{"InputUnreadable",
                    [](Fakes& f) { f.desktops->input_error = platform::ErrAccessDenied; }, false,
                    false},
        DesktopCase{"ConsoleMoved", [](Fakes& f) { f.sessions->SetConsole(2); }, false, false},
        DesktopCase{"ConsoleMovedOnDefault",
                    [](Fakes& f) {
                      // The input desktop is set to Default too, so that only the moved console
                      // can explain the false user answer.
                      f.sessions->SetConsole(2);
                      f.desktops->input = "Default";
                    },
                    false, false},
        DesktopCase{"ThreadOnDefault",
                    [](Fakes& f) { ASSERT_TRUE(attachNamedDesktop(*f.desktops, "Default")); },
                    false, false}),
    [](const auto& info) { return info.param.name; });

TEST(SecureBackend, TheInputDesktopIsOpenedToReadItsNameAndClosed) {
  Fakes f;
  auto backend = f.bare();
  ASSERT_TRUE(attachNamedDesktop(*f.desktops, "Winlogon"));
  EXPECT_TRUE(backend->inputDesktopActive());
  // The one handle left is that of the attachment above; the handle opened to read the name has
  // been closed again.
  EXPECT_EQ(f.desktops->OpenCount(), 1u) << "only the thread's own";
  auto lock = f.desktops->Lock();
  // The last open is the one made for the name, and it asks for read access only, not the worker's
  // full set.
  EXPECT_EQ(f.desktops->accesses.back(), platform::kDesktopReadObjects);
}

TEST(SecureBackend, ABannerThreadThatHasEndedTerminatesTheSession) {
  Fakes f;
  // The fake's message loop ends at once: the banner thread is gone after showing it.
  auto made = f.make();
  ASSERT_TRUE(made) << made.error().message();
  secureObservation seen = (*made)->observe();
  // Waits for at least 5 s (500 times 10 ms) for the thread to end, which may come after
  // construction has returned.
  for (int i = 0; i < 500 && !seen.terminated; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = (*made)->observe();
  }
  EXPECT_TRUE(seen.active);
  EXPECT_TRUE(seen.banner);
  EXPECT_TRUE(seen.terminated);
  // The desktop and banner still look right and no switch was counted, so the generation keeps its
  // first value of 1. The end of the thread is the only thing that can have set terminated.
  EXPECT_EQ(seen.generation, 1u);
  (*made)->close();
}

// A bare backend never ran start(), so observe() takes its early return. Generation 0 differs from
// the 1 that a started backend begins with.
TEST(SecureBackend, ObservingWithoutABannerIsTheEnd) {
  Fakes f;
  secureObservation seen = f.bare()->observe();
  EXPECT_FALSE(seen.active);
  EXPECT_FALSE(seen.banner);
  EXPECT_TRUE(seen.terminated);
  EXPECT_EQ(seen.generation, 0u);
}

// A key press: applying it makes one synthetic input call, and the key is then held until it is
// released or forgotten.
protocol::InputMessage Key(std::string_view name) {
  protocol::InputMessage m;
  m.t = "kd";
  m.c = std::string(name);
  return m;
}

// Goes through the two conditions in turn: first a backend without control on the right desktop,
// then one with control whose desktop changes under it.
TEST(SecureBackend, DefaultInputNeedsControlAndTheUserDesktop) {
  Fakes f;
  f.desktops->input = "Default";
  // A copy, as kConfig is shared by the tests.
  SecureConfig watch_only = kConfig;
  watch_only.control = false;
  EXPECT_FALSE(f.bare(watch_only)->applyDefault(Key("KeyA"), {0, 0, 100, 100}));
  EXPECT_TRUE(f.input->Calls().empty());

  auto backend = f.bare();
  EXPECT_TRUE(backend->applyDefault(Key("KeyA"), {0, 0, 100, 100}));
  EXPECT_EQ(f.input->Calls().size(), 1u);
  {
    auto lock = f.desktops->Lock();
    f.desktops->input = "Winlogon";
  }
  // Refused because the input desktop is now Winlogon; KeyA is still held from before.
  EXPECT_FALSE(backend->applyDefault(Key("KeyB"), {0, 0, 100, 100}));
  // The held key cannot reach the desktop it went to: forgotten, not sent.
  backend->release();
  EXPECT_EQ(f.input->Calls().size(), 1u);
  // Ends the thread that the first accepted applyDefault() started.
  backend->close();
}

TEST(SecureBackend, ADefaultDesktopThatCannotBeOpenedIsNeverTriedAgain) {
  Fakes f;
  f.desktops->input = "Default";
  // The fake can then no longer open Default, so the thread fails at its first step, the
  // attachment.
  f.desktops->opens_as.erase("Default");
  auto backend = f.bare();
  EXPECT_FALSE(backend->applyDefault(Key("KeyA"), {0, 0, 100, 100}));
  // The second call is refused without another attempt, which the count of opens below proves.
  EXPECT_FALSE(backend->applyDefault(Key("KeyA"), {0, 0, 100, 100}));
  auto lock = f.desktops->Lock();
  EXPECT_EQ(std::count(f.desktops->opened_names.begin(), f.desktops->opened_names.end(), "Default"),
            1);
  EXPECT_TRUE(f.input->Calls().empty());
}

// Counts the calls sent: KeyA down is 1, its release 2, KeyB down 3, and the release after the
// switch leaves it at 3.
TEST(SecureBackend, ReleasingOnTheSecureDesktopSendsTheReleases) {
  Fakes f;
  auto made = f.make();
  ASSERT_TRUE(made) << made.error().message();
  SecureRequest req;
  req.op = "capture";
  req.keyframe = true;
  // A capture has to come first, because it makes the injector that apply() and release() go
  // through.
  secureCapture first = (*made)->capture(req);
  ASSERT_FALSE(first.error) << first.error.message();
  EXPECT_FALSE(first.frame.empty());
  (*made)->apply(Key("KeyA"));
  ASSERT_EQ(f.input->Calls().size(), 1u);
  (*made)->release();
  ASSERT_EQ(f.input->Calls().size(), 2u) << "the key-up";
  (*made)->apply(Key("KeyB"));
  {
    auto lock = f.desktops->Lock();
    // Switching away while KeyB is held makes release() forget the key instead of sending its
    // key-up to another desktop.
    f.desktops->input = "Default";
  }
  (*made)->release();
  EXPECT_EQ(f.input->Calls().size(), 3u) << "off the secure desktop nothing is sent";
  (*made)->close();
}

// The switch happens after construction, so only the check made by capture() itself can refuse.
TEST(SecureBackend, ACaptureOffTheSecureDesktopFails) {
  Fakes f;
  auto made = f.make();
  ASSERT_TRUE(made) << made.error().message();
  {
    auto lock = f.desktops->Lock();
    f.desktops->input = "Default";
  }
  SecureRequest req;
  req.op = "capture";
  secureCapture got = (*made)->capture(req);
  // This message belongs to the check before the grab; a switch during the grab gives "secure
  // desktop changed". As capture() returned this early, it made neither capturer nor injector.
  EXPECT_EQ(got.error.message(), "secure desktop unavailable");
  // Input before any capture has no injector to go through.
  (*made)->apply(Key("KeyA"));
  EXPECT_TRUE(f.input->Calls().empty());
  (*made)->close();
}

}  // namespace
}  // namespace vls::session
