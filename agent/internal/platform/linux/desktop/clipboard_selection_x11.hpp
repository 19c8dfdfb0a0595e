// Clipboard on X11: the CLIPBOARD selection (see clipboard.hpp for the rules).
#pragma once

#include <memory>
#include <string>

#include "agent/internal/platform/clipboard.hpp"

namespace vls::platform {

// `display_name` empty: $DISPLAY, opened at the first call that needs it.
std::shared_ptr<Clipboard> NewX11Clipboard(std::string display_name);

}  // namespace vls::platform
