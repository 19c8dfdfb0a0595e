// The fonts of this test binary: fontconfig reads a configuration of the test's own that holds
// only the DejaVu faces (with its cache in a directory of the run), so what the text tests
// measure and draw does not depend on the fonts of the machine.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/environment_for_tests.hpp"

namespace vls::platform {
namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu";

class PinnedFonts : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vls-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::filesystem::path conf = dir_ / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                           "<fontconfig>\n"
                           "  <dir>"
                        << kFontDir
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

[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new PinnedFonts);

TEST(PinnedFontsTest, FontconfigSeesOnlyTheDejaVuFaces) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  ASSERT_NE(fonts, nullptr);
  EXPECT_GT(fonts->nfont, 0);
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    ASSERT_EQ(FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file), FcResultMatch);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file)).rfind(kFontDir, 0), 0u) << file;
  }
  FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
}

}  // namespace
}  // namespace vls::platform
