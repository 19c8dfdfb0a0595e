// The shared cases on Windows' own media framework (under wine: its software encoder when it
// has one; the encoder case skips and says so otherwise).
#include "agent/internal/platform/windows/media_foundation_windows.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/media_foundation_suite.hpp"

namespace vls::platform {
namespace {

std::shared_ptr<MediaFoundation> MakeWindows(const std::filesystem::path&) {
  return NewWindowsMediaFoundation();
}

INSTANTIATE_TEST_SUITE_P(Windows, MediaFoundationSuite,
                         ::testing::Values(MediaFoundationBackend{"Windows", MakeWindows}));

}  // namespace
}  // namespace vls::platform
