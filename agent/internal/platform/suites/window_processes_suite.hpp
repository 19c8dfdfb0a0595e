// The cases every WindowProcesses backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, WindowProcessesSuite,
// Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/platform/window_processes.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/result.hpp"

namespace vls::platform {

// The class of the peer's top-level window, as each backend's peer names it.
inline constexpr std::string_view kPeerWindowClass = "VlsDesktopPeer";
// The control id of the peer's child window.
inline constexpr int32_t kPeerControlId = 7;

// Another program's window on the desktop, as WindowScene::StartPeer shows it.
struct PeerWindow {
  WindowHandle window = 0;   // top-level, of class kPeerWindowClass, over (0, 0)..(99, 99)
  WindowHandle control = 0;  // its child of id kPeerControlId, away from (0, 0)..(99, 99)
  uint32_t pid = 0;
};

// A desktop of the test's own, with a facility that sees it. Ending it ends the peer.
class WindowScene {
 public:
  virtual ~WindowScene() = default;
  // Why there is no desktop to show windows on; "" when there is.
  virtual std::string Unavailable() = 0;
  virtual std::shared_ptr<WindowProcesses> Facility() = 0;
  // Starts the other program and waits for its windows to be shown, with the input focus.
  virtual base::Result<PeerWindow> StartPeer() = 0;
  // Ends it and waits for it to be gone.
  virtual void EndPeer() = 0;
  // Puts the pointer at `point` as the user would.
  virtual void MovePointer(ScreenPoint point) = 0;
};

// The backend under test, as a test file gives it.
struct WindowProcessesBackend {
  std::string name;  // the instantiation's label
  // The facility without a desktop of the test's own; a backend that keeps files puts them
  // under `root`, a fresh folder for each case.
  std::shared_ptr<WindowProcesses> (*make)(const std::filesystem::path& root);
  std::unique_ptr<WindowScene> (*scene)(const std::filesystem::path& root);
  // This process's id, from the system.
  uint32_t (*own_pid)();
};

inline void PrintTo(const WindowProcessesBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class WindowProcessesSuite : public ::testing::TestWithParam<WindowProcessesBackend> {
 protected:
  // The scene of a case that needs windows; skips the case when there is none.
  void StartScene() {
    scene_ = GetParam().scene(root_.path());
    if (std::string why = scene_->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    windows_ = scene_->Facility();
  }

  TempDirForTests root_;
  std::unique_ptr<WindowScene> scene_;
  std::shared_ptr<WindowProcesses> windows_;
};

TEST_P(WindowProcessesSuite, ItsOwnProcessAndIntegrity) {
  std::shared_ptr<WindowProcesses> windows = GetParam().make(root_.path());
  const uint32_t own = windows->OwnProcessId();
  EXPECT_EQ(own, GetParam().own_pid());
  base::Result<uint32_t> level = windows->OwnIntegrity();
  ASSERT_TRUE(level) << level.error().message();
  EXPECT_GE(*level, kIntegrityLow);
  EXPECT_LE(*level, kIntegritySystem);
  base::Result<uint32_t> by_id = windows->ProcessIntegrity(own);
  ASSERT_TRUE(by_id) << by_id.error().message();
  EXPECT_EQ(*by_id, *level);
  EXPECT_FALSE(windows->ProcessIntegrity(0x7FFFFFF0)) << "no such process";
}

TEST_P(WindowProcessesSuite, NoWindowHasNothing) {
  std::shared_ptr<WindowProcesses> windows = GetParam().make(root_.path());
  EXPECT_EQ(windows->RootAncestor(0), 0u);
  EXPECT_EQ(windows->WindowProcessId(0), 0u);
  EXPECT_FALSE(windows->IsWindowVisible(0));
  EXPECT_EQ(windows->DialogItem(0, kPeerControlId), 0u);
}

// Another program's window is found at a point, by its class and by its control's id, with its
// process, until that program ends.
TEST_P(WindowProcessesSuite, AnotherProgramsWindowsAndTheirProcess) {
  StartScene();
  if (IsSkipped()) return;
  base::Result<PeerWindow> peer = scene_->StartPeer();
  ASSERT_TRUE(peer) << peer.error().message();
  ASSERT_NE(peer->window, 0u);
  ASSERT_NE(peer->pid, windows_->OwnProcessId());

  EXPECT_EQ(windows_->WindowFromPoint({10, 20}), peer->window);
  EXPECT_EQ(windows_->RootAncestor(peer->window), peer->window);
  EXPECT_EQ(windows_->ForegroundWindow(), peer->window);
  EXPECT_EQ(windows_->WindowProcessId(peer->window), peer->pid);
  EXPECT_TRUE(windows_->IsWindowVisible(peer->window));
  base::Result<uint32_t> level = windows_->ProcessIntegrity(peer->pid);
  EXPECT_TRUE(level) << level.error().message();

  // Classes compare without regard to case; the peer has one window of its class.
  EXPECT_EQ(windows_->NextTopLevelWindow(0, "vlsdesktoppeer"), peer->window);
  EXPECT_EQ(windows_->NextTopLevelWindow(peer->window, kPeerWindowClass), 0u);
  EXPECT_EQ(windows_->NextTopLevelWindow(0, "VlsNoSuchClass"), 0u);

  const WindowHandle control = windows_->DialogItem(peer->window, kPeerControlId);
  EXPECT_EQ(control, peer->control);
  EXPECT_NE(control, 0u);
  EXPECT_EQ(windows_->DialogItem(peer->window, kPeerControlId + 1), 0u);
  EXPECT_EQ(windows_->RootAncestor(control), peer->window);
  EXPECT_EQ(windows_->WindowProcessId(control), peer->pid);
  EXPECT_TRUE(windows_->IsWindowVisible(control));

  scene_->EndPeer();
  EXPECT_TRUE(base::testing::Eventually(
      [&] { return windows_->NextTopLevelWindow(0, kPeerWindowClass) == 0; }));
  EXPECT_FALSE(windows_->IsWindowVisible(peer->window));
  EXPECT_EQ(windows_->WindowProcessId(peer->window), 0u);
}

TEST_P(WindowProcessesSuite, TheCursorIsWhereThePointerWasPut) {
  StartScene();
  if (IsSkipped()) return;
  for (ScreenPoint point : {ScreenPoint{0, 0}, ScreenPoint{37, 52}}) {
    scene_->MovePointer(point);
    EXPECT_TRUE(base::testing::Eventually(
        [&] { return windows_->CursorPos() == std::optional<ScreenPoint>(point); }))
        << point.x << "," << point.y;
  }
}

}  // namespace vls::platform
