// InputDesktop simulated under the platform root (see input_desktop.hpp).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/input_desktop.hpp"

namespace vls::platform {

// <root>/desktop/input: the file a test writes to switch the input desktop.
std::filesystem::path InputDesktopFile(const std::filesystem::path& root);

std::shared_ptr<InputDesktop> NewLinuxInputDesktop(std::filesystem::path root);

}  // namespace vls::platform
