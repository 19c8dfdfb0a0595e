/*
 * Checks MatchShellPattern against a table of pattern, name and expected answer, one call per row.
 * Rows cover stars, classes, quoting, runes and malformed patterns.
 */
#include "base/shell_pattern.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

TEST(ShellPattern, MatchesLikeGoPathMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"abc", "abc", true},
      {"*", "abc", true},
      {"*c", "abc", true},
      {"a*", "a", true},
      {"a*", "ab/c", false},  // the star stops at "/"
      {"a*/b", "abc/b", true},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false},
      {"ab[c]", "abc", true},
      {"ab[b-d]", "abc", true},
      {"ab[e-g]", "abc", false},
      {"ab[^c]", "abc", false},
      {"ab[!e-g]", "abc", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "ab", false},
      {"a?b", "a☺b", true},
      {"a???b", "a☺b", false},
      {"a?b", "a/b", false},
      {"*.example.com", "gw.example.com", true},
      {"*.example.com", "example.com", false},
      {"[\\]a]", "]", true},
      {"[x\\-]", "-", true},
      {"", "", true},
      {"", "a", false},
      // malformed: nothing matches, even a name the start of the pattern would refuse
      {"[", "a", false},
      {"[^", "a", false},
      {"[a-", "a", false},
      {"[-]", "-", false},
      {"a[", "a", false},
      {"x[", "a", false},
      {"\\", "a", false},
      {"*x\\", "ax", false},
  };
  // Pattern and name are printed on failure, since all rows share one expectation.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchShellPattern(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace vls::base
