#include "base/path_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vls::base {
namespace {

TEST(PathText, UTF8TextAndItsPathGoBothWays) {
  struct Case {
    std::string text;
    std::filesystem::path path;
  };
  const std::vector<Case> cases = {
      {"", std::filesystem::path()},
      {"config.json", std::filesystem::path(u8"config.json")},
      {"Hélène", std::filesystem::path(u8"Hélène")},
      {"données/état € 𝄞", std::filesystem::path(u8"données/état € 𝄞")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextPath(c.text).native(), c.path.native()) << c.text;
    EXPECT_EQ(PathText(c.path), c.text) << c.text;
  }
}

#ifdef _WIN32
// What the system's wide calls receive.
TEST(PathText, AccentsReachWindowsAsTheirUTF16) {
  EXPECT_EQ(TextPath("C:\\Users\\Hélène\\données").native(),
            L"C:\\Users\\H\u00e9l\u00e8ne\\donn\u00e9es");
  EXPECT_EQ(PathText(std::filesystem::path(L"C:\\Users\\H\u00e9l\u00e8ne")), "C:\\Users\\Hélène");
}
#endif

}  // namespace
}  // namespace vls::base
