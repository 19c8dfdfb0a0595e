// The session UI on the recording fakes: the ways it fails, its DPI, what it leaves behind.
#include "agent/internal/session/ui/session_ui.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/fake/fake_user_interface.hpp"
#include "agent/internal/session/ui/session_banner.hpp"
#include "agent/internal/session/ui/session_ui_texts.hpp"
#include "agent/internal/session/ui/ui_dpi.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "base/clock.hpp"

namespace vls::session {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

struct Fakes {
  std::shared_ptr<platform::FakeGdi> gdi = std::make_shared<platform::FakeGdi>();
  std::shared_ptr<platform::FakeUserInterface> ui =
      std::make_shared<platform::FakeUserInterface>(*gdi);
  uiPlatform facilities() const { return {ui, gdi}; }
  platform::FakeUiLog& log() { return ui->Log(); }
};

// Runs the UI on the calling thread to its end (the fake's queue is empty at once).
Decision RunToEnd(Fakes& f, const uiRequest& request) {
  uiHandle handle;
  base::Event ready;
  run(handle, request, ready, f.facilities());
  EXPECT_TRUE(ready.IsClosed());
  EXPECT_TRUE(handle.done.IsClosed());
  std::optional<Decision> d = handle.decision.TryReceive();
  EXPECT_TRUE(d.has_value());
  EXPECT_FALSE(handle.decision.TryReceive().has_value()) << "one decision only";
  return d.value_or(Decision::kAccepted);
}

TEST(SessionUi, ABannerThatCannotBeMadeGivesFailure) {
  Fakes f;
  f.log().FailOn("CreateWindowEx", 8);
  EXPECT_EQ(RunToEnd(f, {.technicianName = "Marie"}), Decision::kFailed);
  // Both classes were registered and are given back; every GDI object made is freed.
  EXPECT_THAT(f.log().CallsOf("UnregisterClass"), ::testing::SizeIs(2));
  EXPECT_EQ(f.log().Count("CreateSolidBrush"), f.log().Count("DeleteBrush"));
}

TEST(SessionUi, AClassHeldElsewhereGivesFailureAndIsLeftAlone) {
  Fakes f;
  // Another UI thread of the process holds the banner's class.
  ASSERT_TRUE(f.ui->RegisterClassEx({.Name = "VelistoSessionBanner"}));
  EXPECT_EQ(RunToEnd(f, {.consentRequired = true}), Decision::kFailed);
  EXPECT_THAT(f.log().Calls(),
              Not(Contains(::testing::HasSubstr("UnregisterClass \"VelistoSessionBanner\""))));
  EXPECT_THAT(f.log().Calls(),
              Contains(::testing::HasSubstr("UnregisterClass \"VelistoSessionUI\"")));
  EXPECT_THAT(f.log().CallsOf("CreateWindowEx"), IsEmpty()) << "nothing is shown";
}

TEST(SessionUi, AFailedDialogGivesFailure) {
  Fakes f;
  f.log().FailOn("CreateWindowEx", 8);
  EXPECT_EQ(RunToEnd(f, {.consentRequired = true, .consentTimeout = std::chrono::seconds(30)}),
            Decision::kFailed);
}

TEST(SessionUi, ADialogLeftWithoutAnAnswerIsARefusal) {
  Fakes f;
  // The fake's loop ends at once, as when the dialog is closed.
  EXPECT_EQ(RunToEnd(f, {.consentRequired = true, .consentTimeout = std::chrono::seconds(30)}),
            Decision::kRefused);
}

TEST(SessionUi, WithoutConsentTheBannerIsShownBeforeTheAcceptance) {
  Fakes f;
  f.ui->SetAppIcon(true);
  uiHandle handle;
  // Each call of the UI, and whether the acceptance had been sent when it was made (the calls
  // are made on this thread, the UI running here).
  std::vector<std::pair<std::string, bool>> seen;
  f.log().OnRecord([&](const std::string& call) {
    std::optional<Decision> sent = handle.decision.TryReceive();
    if (sent) (void)handle.decision.TrySend(*sent);
    seen.emplace_back(call, sent.has_value());
  });
  base::Event ready;
  run(handle, {.technicianName = "Marie"}, ready, f.facilities());
  f.log().OnRecord({});
  EXPECT_EQ(handle.decision.TryReceive(), Decision::kAccepted);

  const auto made = std::find_if(seen.begin(), seen.end(), [](const auto& c) {
    return c.first.starts_with("CreateWindowEx") &&
           c.first.find("\"VelistoSessionBanner\"") != std::string::npos;
  });
  ASSERT_NE(made, seen.end());
  // The banner's last step: whether it is on the screen.
  const auto shown = std::find_if(
      made, seen.end(), [](const auto& c) { return c.first.starts_with("IsWindowVisible"); });
  ASSERT_NE(shown, seen.end());
  const auto accepted =
      std::find_if(seen.begin(), seen.end(), [](const auto& c) { return c.second; });
  ASSERT_NE(accepted, seen.end()) << "the acceptance before the UI's later calls";
  EXPECT_GT(accepted - seen.begin(), shown - seen.begin()) << accepted->first;

  const std::vector<std::string> calls = f.log().Calls();
  EXPECT_THAT(calls, Contains(::testing::HasSubstr("LoadIconSized")));
  EXPECT_THAT(calls, Contains(::testing::HasSubstr("DestroyIcon")));
  EXPECT_THAT(calls, Contains(::testing::HasSubstr("DwmSetWindowAttribute")));
}

// A banner lost and shown again hours later (WM_CLOSE of the first one, as closeBanner does)
// still says since when the session runs.
TEST(SessionUi, TheBannerShownAgainLaterKeepsTheSessionsStartTime) {
  using namespace std::chrono_literals;
  Fakes f;
  base::FakeClock clock(base::Time::FromCivil({2026, 3, 1, 14, 5, 30, 0}));
  const std::string start = ClockText(clock.Now());
  winui::Kit kit(*f.ui, *f.gdi);
  uiHandle handle;
  uiState st(handle, {.technicianName = "Marie", .control = true, .clock = &clock}, kit);
  ASSERT_TRUE(f.ui->RegisterClassEx({.Name = kBannerClass}));

  ASSERT_TRUE(showBanner(st));
  const platform::Hwnd first = st.banner;
  clock.Advance(2h + 10min);
  ASSERT_TRUE(showBanner(st));
  ASSERT_NE(st.banner, first);
  paintBanner(st, st.banner);

  std::vector<std::string> drawn;
  for (const platform::FakeGdi::DrawnText& t : f.gdi->Texts()) drawn.push_back(t.Text);
  EXPECT_THAT(drawn, Contains(::testing::HasSubstr("voit et contrôle ce poste · depuis " + start)));
  EXPECT_NE(ClockText(clock.Now()), start);
}

TEST(SessionUiDpi, AwarenessAndSystemDpi) {
  struct Case {
    bool context, get_dpi;
    int log_pixels;
    bool aware_fallback;
    int dpi;
  };
  const Case cases[] = {
      {true, true, 120, false, 144},   // GetDpiForSystem answers
      {false, false, 120, true, 120},  // LOGPIXELSY of the screen
      {false, false, 0, true, 96},     // nothing answers
  };
  for (const Case& c : cases) {
    Fakes f;
    f.ui->SetAvailable(platform::OptionalFunction::kSetProcessDpiAwarenessContext, c.context);
    f.ui->SetAvailable(platform::OptionalFunction::kGetDpiForSystem, c.get_dpi);
    f.ui->SetSystemDpi(144);
    f.gdi->SetLogPixels(c.log_pixels);
    setDPIAware(*f.ui);
    EXPECT_EQ(f.log().Count("SetProcessDPIAware"), c.aware_fallback ? 1 : 0);
    EXPECT_EQ(systemDPI(*f.ui, *f.gdi), c.dpi);
  }
}

}  // namespace
}  // namespace vls::session
