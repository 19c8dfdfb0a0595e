// SyntheticInput on X11 through XTest (see synthetic_input.hpp for the mapping).
#pragma once

#include <memory>
#include <string>

#include "agent/internal/platform/synthetic_input.hpp"

namespace vls::platform {

// `display_name` empty: $DISPLAY, opened at the first SendInput.
std::shared_ptr<SyntheticInput> NewX11SyntheticInput(std::string display_name);

}  // namespace vls::platform
