// Pins this test binary's fonts to the DejaVu faces (pinned_fonts_for_tests.hpp), so what the
// text tests measure and draw does not depend on the fonts of the machine.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"

namespace vls::platform {
namespace {

[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new PinnedFontsForTests);

TEST(PinnedFontsTest, FontconfigSeesOnlyTheDejaVuFaces) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  ASSERT_NE(fonts, nullptr);
  EXPECT_GT(fonts->nfont, 0);
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    ASSERT_EQ(FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file), FcResultMatch);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file)).rfind(kPinnedFontDir, 0), 0u)
        << file;
  }
  FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
}

}  // namespace
}  // namespace vls::platform
