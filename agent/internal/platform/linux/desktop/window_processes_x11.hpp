// WindowProcesses on X11 (see window_processes.hpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/internal/platform/window_processes.hpp"

namespace vls::platform {

// `display_name` empty: $DISPLAY, opened at the first call that needs it; the integrity labels
// under `platform_root`.
std::shared_ptr<WindowProcesses> NewX11WindowProcesses(std::string display_name,
                                                       std::filesystem::path platform_root);

}  // namespace vls::platform
