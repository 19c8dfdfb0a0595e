// WindowProcesses on X11: the shared cases on an X server of the test's own with
// tests/peers/x11_desktop_peer.py as the other program, then the root window, the simulated
// labels and a facility without a display.
#include "agent/internal/platform/linux/desktop/window_processes_x11.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/xtest_for_tests.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/suites/window_processes_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

class X11WindowScene final : public WindowScene {
 public:
  explicit X11WindowScene(fs::path root) : root_(std::move(root)) {}

  std::string Unavailable() override { return x_.Started() ? "" : "Xvfb: " + x_.Errors(); }

  std::shared_ptr<WindowProcesses> Facility() override {
    return NewX11WindowProcesses(x_.Display(), root_);
  }

  base::Result<PeerWindow> StartPeer() override {
    peer_ = std::make_unique<DesktopPeerForTests>(x_.Display());
    if (!peer_->Ready()) return base::Fail(base::New("the peer did not start"));
    peer_->Command("control " + std::to_string(kPeerControlId));
    if (!peer_->WaitForCount("control", 1))
      return base::Fail(base::New("the peer made no control"));
    const auto control = peer_->Events("control")[0].at("window").to_number<WindowHandle>();
    return PeerWindow{peer_->Window(), control, peer_->Pid()};
  }

  void EndPeer() override { peer_.reset(); }

  void MovePointer(ScreenPoint point) override { MovePointerForTests(x_, point.x, point.y); }

 private:
  const fs::path root_;
  XvfbForTests x_;
  std::unique_ptr<DesktopPeerForTests> peer_;
};

INSTANTIATE_TEST_SUITE_P(X11, WindowProcessesSuite,
                         ::testing::Values(WindowProcessesBackend{
                             "X11",
                             [](const fs::path& root) { return NewX11WindowProcesses("", root); },
                             [](const fs::path& root) -> std::unique_ptr<WindowScene> {
                               return std::make_unique<X11WindowScene>(root);
                             },
                             [] { return static_cast<uint32_t>(::getpid()); }}));

void WriteLabel(const std::filesystem::path& root, uint32_t pid, const std::string& text) {
  std::filesystem::create_directories(IntegrityLabelFile(root, pid).parent_path());
  std::ofstream(IntegrityLabelFile(root, pid)) << text;
}

// The root is the desktop's own window, of no process.
TEST(WindowProcessesX11, TheRootIsItsOwnAncestorOfNoProcess) {
  XvfbForTests x;
  ASSERT_TRUE(x.Started()) << x.Errors();
  TempDirForTests root;
  auto windows = NewX11WindowProcesses(x.Display(), root.path());
  const WindowHandle root_window = x.Screen()->root;
  EXPECT_EQ(windows->RootAncestor(root_window), root_window);
  EXPECT_EQ(windows->WindowProcessId(root_window), 0u);
  EXPECT_EQ(windows->WindowFromPoint({10, 20}), root_window) << "no other window";
}

// A window of `parent` with WM_CLASS "instance\0<class>\0" (none when `class_name` is empty),
// made on top of its siblings.
xcb_window_t MakeWindow(XvfbForTests& x, xcb_window_t parent, const std::string& class_name) {
  xcb_connection_t* c = x.Connection();
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, x.Screen()->root_visual, 0, nullptr);
  if (!class_name.empty()) {
    const std::string value = "instance" + std::string(1, '\0') + class_name + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(value.size()), value.data());
  }
  return w;
}

// Under a window manager a program's window is a frame's child: the listing goes from the top
// of the stack down, each frame followed by its children (top first), whether the class is
// found on a frame's child, on a window of the root, or after one of them.
TEST(WindowProcessesX11, FramesAreListedWithTheirChildrenFromTheTopDown) {
  struct Case {
    const char* name;
    bool plain_above;  // the root's window of the class above the frame, or below it
  };
  for (const Case& k :
       {Case{"plain window below the frame", false}, Case{"plain window above the frame", true}}) {
    SCOPED_TRACE(k.name);
    XvfbForTests x;
    ASSERT_TRUE(x.Started()) << x.Errors();
    TempDirForTests root;
    const xcb_window_t top = x.Screen()->root;
    xcb_window_t plain = k.plain_above ? 0 : MakeWindow(x, top, "VlsListed");
    const xcb_window_t frame = MakeWindow(x, top, "");
    const xcb_window_t lower_child = MakeWindow(x, frame, "VlsListed");
    const xcb_window_t other_child = MakeWindow(x, frame, "VlsOther");
    if (k.plain_above) plain = MakeWindow(x, top, "VlsListed");
    std::free(
        xcb_get_input_focus_reply(x.Connection(), xcb_get_input_focus(x.Connection()), nullptr));
    auto windows = NewX11WindowProcesses(x.Display(), root.path());

    std::vector<WindowHandle> listed;
    for (WindowHandle w = windows->NextTopLevelWindow(0, "vlslisted"); w != 0 && listed.size() < 4;
         w = windows->NextTopLevelWindow(w, "VLSLISTED")) {
      listed.push_back(w);
    }
    const std::vector<WindowHandle> expected = k.plain_above
                                                   ? std::vector<WindowHandle>{plain, lower_child}
                                                   : std::vector<WindowHandle>{lower_child, plain};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(windows->NextTopLevelWindow(0, "VlsOther"), other_child);
    EXPECT_EQ(windows->NextTopLevelWindow(other_child, "VlsOther"), 0u);
  }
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
