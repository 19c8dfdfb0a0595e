// The platform's real H.264 transforms for the end-to-end tests, as a test parameter: on Linux
// the backend's synchronous software transform, or its asynchronous variant listed as hardware
// (switched on under the test's platform root); on Windows the system's own. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

#include "agent/internal/platform/media_foundation.hpp"

#ifdef _WIN32
#include "agent/internal/platform/windows/media_foundation_windows.hpp"
#else
#include "agent/internal/platform/linux/media_foundation_linux.hpp"
#endif

namespace vls::session::testing {

struct TransformVariant {
  const char* name;
  bool hardware;
};

inline void PrintTo(const TransformVariant& v, std::ostream* out) { *out << v.name; }

inline const auto kTransformVariants =
    ::testing::Values(TransformVariant{"Software", false}, TransformVariant{"Hardware", true});

inline std::string VariantName(const ::testing::TestParamInfo<TransformVariant>& info) {
  return info.param.name;
}

// The media framework whose transforms the variant lists, under `root` on Linux.
inline std::shared_ptr<platform::MediaFoundation> TransformsOf(const TransformVariant& variant,
                                                               const std::filesystem::path& root) {
#ifdef _WIN32
  (void)variant;
  (void)root;
  return platform::NewWindowsMediaFoundation();
#else
  if (variant.hardware) {
    std::filesystem::create_directories(platform::MediaFoundationFolder(root));
    std::ofstream(platform::MediaFoundationFolder(root) / platform::kMediaHardwareAsyncSwitch);
  }
  return platform::NewLinuxMediaFoundation(root);
#endif
}

}  // namespace vls::session::testing
