// The text this binary draws on the X11 backend uses the DejaVu faces only, whatever the fonts
// of the machine.
#ifndef _WIN32

#include <gtest/gtest.h>

#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"

namespace vls::winui {
namespace {

[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

}  // namespace
}  // namespace vls::winui

#endif  // _WIN32
