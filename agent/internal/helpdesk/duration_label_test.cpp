/*
 * Compares labels with a table of minutes placed around each change of format: zero, 59 to 60, and
 * 60 to 61.
 */
#include "agent/internal/helpdesk/duration_label.hpp"

#include <gtest/gtest.h>

namespace vls::helpdesk {
namespace {

TEST(DurationLabelTest, MinutesHoursAndBoth) {
  struct Case {
    int minutes;
    const char* text;
  };
  const Case cases[] = {
      {-5, "0 min"},   {0, "0 min"}, {1, "1 min"},      {15, "15 min"}, {45, "45 min"},
      {59, "59 min"},  {60, "1 h"},  {61, "1 h 01"},    {90, "1 h 30"}, {120, "2 h"},
      {135, "2 h 15"}, {240, "4 h"}, {1439, "23 h 59"}, {1440, "24 h"},
  };
  for (const Case& c : cases) {
    // The streamed minutes identify the failing row.
    EXPECT_EQ(DurationLabel(c.minutes), c.text) << c.minutes;
  }
}

}  // namespace
}  // namespace vls::helpdesk
