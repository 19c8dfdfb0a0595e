/*
 * Runs sequences of writes through the sink and checks the kept text, the loss flag and the
 * reported lengths, with small caps first and then the default one.
 */
#include "agent/internal/core/commands/limited_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vls::core {
namespace {

TEST(LimitedBuffer, KeepsWhatFitsAndAlwaysReportsTheWholeWrite) {
  struct Case {
    const char* what;
    size_t max;
    std::vector<std::string> writes;
    std::string kept;
    bool truncated;
  };
  // With max 4, a write of 6 bytes keeps 4 and sets the flag. The empty write into a full buffer
  // loses nothing: 0 taken is not less than 0 offered.
  const Case cases[] = {
      {"under the cap", 8, {"abc", "de"}, "abcde", false},
      {"exactly the cap", 5, {"abc", "de"}, "abcde", false},
      {"one write across the cap", 4, {"abcdef"}, "abcd", true},
      {"a write once full", 3, {"abc", "d"}, "abc", true},
      {"an empty write once full", 3, {"abc", ""}, "abc", false},
      {"nothing fits at all", 0, {"a"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    limitedBuffer buffer;
    buffer.max = c.max;
    for (const std::string& w : c.writes) EXPECT_EQ(buffer.Write(w), w.size());
    EXPECT_EQ(buffer.buf, c.kept);
    EXPECT_EQ(buffer.truncated, c.truncated);
  }
}

TEST(LimitedBuffer, CapsAt256KiBByDefault) {
  limitedBuffer buffer;
  std::string chunk(100 * 1024, 'x');
  // Two chunks of 102400 bytes leave 57344 bytes of room, so the third is cut there.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer.Write(chunk), chunk.size());
  EXPECT_EQ(buffer.buf.size(), 262144u);
  EXPECT_TRUE(buffer.truncated);
}

}  // namespace
}  // namespace vls::core
