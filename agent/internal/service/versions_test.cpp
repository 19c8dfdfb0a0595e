/*
 * Runs one table of installed and next versions through the upgrade rule and compares the error
 * text, which also covers the parser's refusals.
 */
#include "agent/internal/service/versions.hpp"

#include <gtest/gtest.h>

namespace vls::service {
namespace {

TEST(ValidateUpgradeVersion, AllowsNewerAndEqualRefusesOlderAndUnknown) {
  struct Case {
    const char* installed;
    const char* next;
    const char* error;  // "" when allowed
  };
  // In 0.3.20 to 0.2.99 the middle number decides and the larger last one does not count. The
  // malformed texts stand mostly in `next`, with an empty installed version, so that only their
  // own parsing can refuse them.
  const Case cases[] = {
      {"0.3.21", "0.3.22", ""},
      {"0.3.21", "0.3.21", ""},  // the same version is a full replacement too
      {"0.9.9", "0.10.0", ""},   // numbers, not text
      {"", "0.3.21", ""},        // no installed version: no downgrade test
      {"0.3.20", "0.2.99", "le retour vers une version plus ancienne est interdit"},
      {"1.0.0", "0.99.99", "le retour vers une version plus ancienne est interdit"},
      {"0.3.21", "0.3.20", "le retour vers une version plus ancienne est interdit"},
      {"1.2", "0.3.21", "version non reconnue"},
      {"0.3.21", "1.2", "version non reconnue"},
      {"", "1.2.3.4", "version non reconnue"},
      {"", "1.-2.3", "version non reconnue"},
      {"", "1..3", "version non reconnue"},
      {"", "a.b.c", "version non reconnue"},
      {"", " 1.2.3", "version non reconnue"},
      {"", "", "version non reconnue"},
      {"", "99999999999999999999.0.0", "version non reconnue"},
  };
  for (const Case& c : cases) {
    // Names the failing pair in the output, as the cases share one expectation.
    SCOPED_TRACE(std::string(c.installed) + " -> " + c.next);
    EXPECT_EQ(validateUpgradeVersion(c.installed, c.next).message(), c.error);
  }
}

}  // namespace
}  // namespace vls::service
