// The Win32 backends of the desktop facilities: InputDesktop, SyntheticInput, Clipboard and
// WindowProcesses and Desktops, each straight over the calls its interface names.
#pragma once

#include <memory>

#include "agent/internal/platform/clipboard.hpp"
#include "agent/internal/platform/desktops.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/synthetic_input.hpp"
#include "agent/internal/platform/window_processes.hpp"

namespace vls::platform {

std::shared_ptr<InputDesktop> NewWindowsInputDesktop();
std::shared_ptr<SyntheticInput> NewWindowsSyntheticInput();
std::shared_ptr<Clipboard> NewWindowsClipboard();
std::shared_ptr<WindowProcesses> NewWindowsWindowProcesses();
std::shared_ptr<Desktops> NewWindowsDesktops();

}  // namespace vls::platform
