// The facilities that act on the calling thread's desktop (desktops.hpp): windows and GDI, the
// screen's monitors, copies, duplication and cursors, synthetic input and the windows' processes.
// Each call goes to the X11 backend of the display behind the calling thread's desktop
// (LinuxDesktops::ThreadDisplay), one backend per display, made at the first call from a thread
// on it; a thread on the startup desktop of a process without VLS_DESKTOP reaches $DISPLAY as
// before. Synthetic input is held back as Windows holds it (see desktops.hpp).
//
// Objects made through one display's backend (windows, DCs, fonts) belong to it: a thread uses
// those made on its own desktop.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/cursors.hpp"
#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/linux/desktops_linux.hpp"
#include "agent/internal/platform/monitors.hpp"
#include "agent/internal/platform/screen_copy.hpp"
#include "agent/internal/platform/synthetic_input.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/platform/window_processes.hpp"

namespace vls::platform {

struct DesktopFacilities {
  std::shared_ptr<UserInterface> user_interface;
  std::shared_ptr<Gdi> gdi;
  std::shared_ptr<SyntheticInput> synthetic_input;
  std::shared_ptr<WindowProcesses> window_processes;
  std::shared_ptr<Monitors> monitors;
  std::shared_ptr<DesktopDuplication> desktop_duplication;
  std::shared_ptr<ScreenCopy> screen_copy;
  std::shared_ptr<Cursors> cursors;
};

DesktopFacilities NewDesktopFacilities(std::shared_ptr<LinuxDesktops> desktops,
                                       std::shared_ptr<InputDesktop> input_desktop,
                                       std::filesystem::path platform_root);

}  // namespace vls::platform
