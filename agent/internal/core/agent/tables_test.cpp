/*
 * Checks both table lookups on listed values and on misses, which must give nullopt instead of a
 * default.
 */
#include "agent/internal/core/agent/tables.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

TEST(TablesTest, UrgencyWordsAndUpdateKinds) {
  EXPECT_EQ(HelpUrgencyOf("BLOCKED"), 1);
  EXPECT_EQ(HelpUrgencyOf("QUESTION"), 3);
  EXPECT_EQ(HelpUrgencyOf("blocked"), std::nullopt);  // exact words only
  EXPECT_EQ(HelpEntryKindOf(5), "resolved");
  // 0 and 7 lie just outside the listed kinds.
  EXPECT_EQ(HelpEntryKindOf(0), std::nullopt);
  EXPECT_EQ(HelpEntryKindOf(7), std::nullopt);
}

}  // namespace
}  // namespace vls::core
