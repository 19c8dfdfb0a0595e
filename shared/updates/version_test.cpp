/*
 * Runs two tables of literal inputs through ValidVersion and Newer, so a change to the parser they
 * share can fail either test.
 */
#include "shared/updates/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vls::updates {
namespace {

TEST(ValidVersion, ThreeNumbersWithoutLeadingZeros) {
  // The strings are std::string so that the last row keeps its NUL: built from the bare literal it
  // would end at 1.2.3 and be valid. In 1000000.0.0 the parser takes six digits, then finds a 0
  // where the dot must be.
  const std::pair<std::string, bool> cases[] = {
      {"0.0.0", true},
      {"0.3.21", true},
      {"999999.999999.999999", true},
      {"1.2.3", true},
      {"10.20.30", true},
      {"1000000.0.0", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"00.0.0", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.3.", false},
      {".1.2.3", false},
      {"1..3", false},
      {"v1.2.3", false},
      {"1.2.3 ", false},
      {" 1.2.3", false},
      {"1.2.3-beta", false},
      {"-1.2.3", false},
      {"+1.2.3", false},
      {"", false},
      {"1.2.x", false},
      {"１.2.3", false},
      {std::string("1.2.3\0", 6), false},
  };
  for (const auto& [version, want] : cases) EXPECT_EQ(ValidVersion(version), want) << version;
}

TEST(Newer, ComparesNumbersNotText) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // As text, 0.3.21 would sort before 0.3.9; as integers 21 beats 9. The rows with 0.3, 0.03.21
  // and banana give false because one side does not parse, whatever its numbers suggest.
  const Case cases[] = {
      {"0.3.21", "0.3.9", true},
      {"0.3.9", "0.3.21", false},
      {"0.3.21", "0.3.21", false},
      {"1.0.0", "0.999999.999999", true},
      {"0.10.0", "0.9.99", true},
      {"0.4.0", "0.3.99", true},
      {"0.3.22", "0.3.21", true},
      {"2.0.0", "10.0.0", false},
      {"0.3.21", "0.3", false},
      {"0.3", "0.2.0", false},
      {"0.03.21", "0.2.0", false},
      {"banana", "0.1.0", false},
      {"", "", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message names the failing pair.
  for (const Case& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace vls::updates
