// The wizard on the Win32 backend with a real window: it opens on the code step with its title,
// size and painted page, and closes with the window. A headless wine cannot make windows: the
// case skips there, and CTest runs it again under an X server of its own
// (scripts/windows/wine-run-on-xvfb), where it must pass.
#ifdef _WIN32
#include <windows.h>
//
#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/windows/gdi_windows.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"
#include "agent/internal/setupui/operations_for_tests.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "agent/internal/setupui/wizard.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::setupui {
namespace {

using platform::Hwnd;

TEST(WizardOnWindows, OpensOnTheCodeStepAndClosesWithItsWindow) {
  std::shared_ptr<platform::UserInterface> ui = platform::NewWindowsUserInterface();
  std::shared_ptr<platform::Gdi> gdi = platform::NewWindowsGdi();
  if (!platform::DisplayAvailableForTests(*ui)) {
    if (platform::DisplayExpectedForTests())
      FAIL() << "no window could be made under this X server";
    GTEST_SKIP() << "no display: run by scripts/windows/wine-run-on-xvfb (CTest's "
                    "setupui.WizardOnDisplay)";
  }
  platform::TempDirForTests dir;
  winui::Kit kit(*ui, *gdi);
  testing::ScriptedService svc;
  const Operations ops = testing::ScriptedOperations(svc, config::NewPaths(dir.path() / "VELISTO"),
                                                     base::SystemClock());
  base::Error result = base::New("pas fini");
  std::thread runner([&] { result = RunWith(kit, ops); });

  Hwnd window{};
  ASSERT_TRUE(base::testing::Eventually([&] {
    window = ui->FindWindow(kClassName);
    return window != Hwnd{} && ui->IsWindowVisible(window);
  }));
  EXPECT_EQ(ui->GetWindowText(window), kWizardTitle);
  const double s = systemDPI(*ui, *gdi) / 96.0;
  const platform::WinRect client = ui->GetClientRect(window);
  EXPECT_EQ(client.Width(), static_cast<int>(560 * s));
  EXPECT_EQ(client.Height(), static_cast<int>(560 * s));
  // Painted: the page's background beside the card, the footer's white below it.
  const std::uint32_t kBackground = RGB(0xF4, 0xF6, 0xFA), kWhite = RGB(0xFF, 0xFF, 0xFF);
  EXPECT_TRUE(base::testing::Eventually([&] {
    const platform::Hdc dc = ui->GetDC(window);
    const bool painted =
        platform::PixelForTests(dc, static_cast<int>(4 * s), static_cast<int>(300 * s)) ==
            kBackground &&
        platform::PixelForTests(dc, static_cast<int>(4 * s), static_cast<int>(550 * s)) == kWhite;
    ui->ReleaseDC(window, dc);
    return painted;
  }));
  EXPECT_TRUE(svc.Calls().empty());

  ASSERT_FALSE(ui->PostMessage(window, platform::kWmClose, 0, 0));
  runner.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_EQ(ui->FindWindow(kClassName), Hwnd{});
}

}  // namespace
}  // namespace vls::setupui

#endif  // _WIN32
