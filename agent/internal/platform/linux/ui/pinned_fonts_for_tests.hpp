// The fonts of a test binary that draws text on the X11 backend: fontconfig reads a
// configuration of the test's own that holds only the DejaVu faces (with its cache in a
// directory of the run), so what the tests measure and draw does not depend on the fonts of the
// machine. Header-only; a binary registers it once as a global test environment:
//
//   [[maybe_unused]] testing::Environment* const kPinnedFonts =
//       testing::AddGlobalTestEnvironment(new PinnedFontsForTests);
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/environment_for_tests.hpp"

namespace vls::platform {

// Where the pinned faces are.
inline constexpr const char* kPinnedFontDir = "/usr/share/fonts/truetype/dejavu";

class PinnedFontsForTests : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vls-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::filesystem::path conf = dir_ / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                           "<fontconfig>\n"
                           "  <dir>"
                        << kPinnedFontDir
                        << "</dir>\n"
                           "  <cachedir>"
                        << (dir_ / "cache").string()
                        << "</cachedir>\n"
                           "  <alias><family>sans-serif</family>"
                           "<prefer><family>DejaVu Sans</family></prefer></alias>\n"
                           "</fontconfig>\n";
    base::SetEnvForTests("FONTCONFIG_FILE", conf.string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace vls::platform
