// WindowProcesses on X11: another program's window, its process and its simulated label.
#include "agent/internal/platform/linux/desktop/window_processes_x11.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

void WriteLabel(const std::filesystem::path& root, uint32_t pid, const std::string& text) {
  std::filesystem::create_directories(IntegrityLabelFile(root, pid).parent_path());
  std::ofstream(IntegrityLabelFile(root, pid)) << text;
}

TEST(WindowProcessesX11, FindTheWindowAtAPointItsProcessAndTheFocus) {
  XvfbForTests x;
  ASSERT_TRUE(x.Started()) << x.Errors();
  DesktopPeerForTests peer(x.Display());
  ASSERT_TRUE(peer.Ready());
  TempDirForTests root;
  auto windows = NewX11WindowProcesses(x.Display(), root.path());

  const WindowHandle window = windows->WindowFromPoint({10, 20});
  EXPECT_EQ(window, peer.Window());
  EXPECT_EQ(windows->RootAncestor(window), peer.Window());
  EXPECT_EQ(windows->ForegroundWindow(), peer.Window());
  EXPECT_EQ(windows->WindowProcessId(window), peer.Pid());
  // The root is the desktop's own window, of no process.
  const WindowHandle root_window = x.Screen()->root;
  EXPECT_EQ(windows->RootAncestor(root_window), root_window);
  EXPECT_EQ(windows->WindowProcessId(root_window), 0u);

  auto input = NewX11SyntheticInput(x.Display());
  InputRecord move;
  move.flags = kMouseMove | kMouseAbsolute;
  input->SendInput(std::span(&move, 1));
  ASSERT_TRUE(base::testing::Eventually([&] {
    return windows->CursorPos() == std::optional<ScreenPoint>(ScreenPoint{0, 0});
  }));
}

TEST(WindowProcessesX11, IntegrityComesFromTheSimulatedLabel) {
  TempDirForTests root;
  auto windows = NewX11WindowProcesses("", root.path());
  const uint32_t own = windows->OwnProcessId();
  EXPECT_EQ(own, static_cast<uint32_t>(::getpid()));
  // No label: medium.
  EXPECT_EQ(windows->OwnIntegrity().value_or(0), kIntegrityMedium);
  WriteLabel(root.path(), own, "0x3000\n");
  EXPECT_EQ(windows->ProcessIntegrity(own).value_or(0), kIntegrityHigh);
  WriteLabel(root.path(), own, "16384");
  EXPECT_EQ(windows->OwnIntegrity().value_or(0), kIntegritySystem);
  for (const char* bad : {"", "high", "0x100000000", "-1", "12x"}) {
    WriteLabel(root.path(), own, bad);
    auto level = windows->ProcessIntegrity(own);
    ASSERT_FALSE(level) << bad;
    EXPECT_TRUE(base::Is(level.error(), ErrAccessDenied)) << bad;
  }
  // A folder in the label's place cannot be read either.
  std::filesystem::remove(IntegrityLabelFile(root.path(), own));
  std::filesystem::create_directory(IntegrityLabelFile(root.path(), own));
  EXPECT_TRUE(base::Is(windows->OwnIntegrity().error(), ErrAccessDenied));
  // No such process.
  auto missing = windows->ProcessIntegrity(0x7FFFFFF0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
}

TEST(WindowProcessesX11NoDisplay, FindsNothing) {
  TempDirForTests root;
  auto windows = NewX11WindowProcesses("", root.path());
  EXPECT_EQ(windows->WindowFromPoint({1, 1}), 0u);
  EXPECT_EQ(windows->ForegroundWindow(), 0u);
  EXPECT_FALSE(windows->CursorPos());
  EXPECT_EQ(windows->WindowProcessId(5), 0u);
}

}  // namespace
}  // namespace vls::platform
