// The session UI on the recording fakes: the ways it fails, its DPI, what it leaves behind.
#include "agent/internal/session/session_ui.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/fake/fake_user_interface.hpp"
#include "agent/internal/session/ui_dpi.hpp"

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
  EXPECT_EQ(RunToEnd(f, {.technicianName = "Marie"}), Decision::kAccepted);
  const std::vector<std::string> calls = f.log().Calls();
  EXPECT_THAT(calls, Contains(::testing::HasSubstr("LoadIconSized")));
  EXPECT_THAT(calls, Contains(::testing::HasSubstr("DestroyIcon")));
  EXPECT_THAT(calls, Contains(::testing::HasSubstr("DwmSetWindowAttribute")));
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
