// Without an X server (a service, this test binary's environment), the window system still
// registers classes and serves its queues, and answers the rest as Windows does without a
// graphical session.
#include <gtest/gtest.h>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// No name and no $DISPLAY, or a display nobody serves.
const char* const kNoDisplays[] = {"", ":32767"};

// Registering a class needs no display, creating a window does. Both display names must give the
// same answers.
TEST(NoDisplayTest, ClassesRegisterButWindowsCannotBeCreated) {
  for (const char* name : kNoDisplays) {
    std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({.display_name = name});
    WindowClass c;
    c.Name = "Service";
    ASSERT_TRUE(ui->RegisterClassEx(c).has_value()) << name;
    WindowCreation w;
    w.ClassName = "Service";
    w.Width = w.Height = 10;
    base::Result<Hwnd> hwnd = ui->CreateWindowEx(w);
    ASSERT_FALSE(hwnd.has_value());
    // The class was registered just above, so the error speaks of the display and not of an
    // unknown class.
    EXPECT_EQ(CodeOf(hwnd.error()), kErrorDeviceNotAvailable) << name;
    // Without a screen the DPI is the standard 96 and the screen width 0, while icon sizes keep
    // usable values: 16 for the small one, 32 for the large one.
    EXPECT_EQ(ui->GetDpiForSystem(), 96u);
    EXPECT_EQ(ui->GetSystemMetrics(kSmCxScreen), 0);
    EXPECT_EQ(ui->GetSystemMetrics(kSmCxSmIcon), 16);
    EXPECT_EQ(ui->GetSystemMetrics(kSmCyIcon), 32);
    // Window lookups answer with an unset handle, even for the registered class.
    EXPECT_FALSE(IsSet(ui->FindWindow("Service")));
    EXPECT_FALSE(IsSet(ui->GetForegroundWindow()));
  }
}

// Nobody can answer, so a Yes/No box returns No and does not pass for consent, while a box with
// only OK returns OK. The icon and foreground flags do not change the answer.
TEST(NoDisplayTest, MessageBoxWritesOnStandardErrorAndAnswersAsTheUserWouldNot) {
  struct Case {
    std::uint32_t flags;
    int answer;
  } cases[] = {
      {kMbOk | kMbIconError, kIdOk},
      {kMbOk | kMbIconInformation | kMbSetForeground, kIdOk},
      {kMbYesNo | kMbIconWarning, kIdNo},
      {kMbYesNo, kIdNo},
  };
  std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({});
  for (const Case& c : cases) {
    // Started anew for each case, because reading the captured text ends the capture.
    testing::internal::CaptureStderr();
    const int answer = ui->MessageBox({}, "Le service a redémarré.", "Assistance", c.flags);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Assistance : Le service a redémarré.\n");
    EXPECT_EQ(answer, c.answer) << c.flags;
  }
}

// A post without a window goes to the calling thread's own queue, so posting and the quit request
// can be tested with no window at all.
TEST(NoDisplayTest, TheQueueServesPostsWithoutADisplay) {
  std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({});
  ASSERT_FALSE(ui->PostMessage({}, kWmApp + 1, 2, 3));
  ui->PostQuitMessage(5);
  Msg m;
  ASSERT_EQ(ui->GetMessage(m, {}), 1);
  EXPECT_EQ(m.Message, kWmApp + 1);
  EXPECT_EQ(m.WParam, 2u);
  ASSERT_EQ(ui->GetMessage(m, {}), 0);
  EXPECT_EQ(m.WParam, 5u);
  // Taking WM_QUIT used up the request, so it is not reported twice.
  EXPECT_FALSE(ui->PeekMessage(m, {}, true));
}

// The compositor attribute is reported as unavailable and the call itself fails with the matching
// error, so a caller can ask first or just call and look at the error.
TEST(NoDisplayTest, TheOptionalFunctionsAreThereExceptTheCompositorsAttributes) {
  std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({});
  EXPECT_FALSE(ui->IsAvailable(OptionalFunction::kDwmSetWindowAttribute));
  EXPECT_EQ(CodeOf(ui->DwmSetWindowAttribute({}, kDwmwaWindowCornerPreference, kDwmwcpRound)),
            kErrorProcNotFound);
  EXPECT_TRUE(ui->IsAvailable(OptionalFunction::kGetDpiForSystem));
  EXPECT_TRUE(ui->SetProcessDpiAwarenessContext(kDpiAwarenessContextPerMonitorAwareV2));
  EXPECT_TRUE(ui->SetProcessDPIAware());
  // Without the built-in controls the menus are missing.
  EXPECT_FALSE(ui->CreatePopupMenu().has_value());
}

}  // namespace
}  // namespace vls::platform
