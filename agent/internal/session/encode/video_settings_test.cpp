/*
 * Checks the parser directly with a table of value pairs, and the cached process-wide settings in
 * a child process whose exit code carries the verdict.
 */
#include "agent/internal/session/encode/video_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vls::session {
namespace {

TEST(VideoSettings, OnlyTheExactWordsCount) {
  struct Case {
    const char* video;
    const char* trace;
    VideoSettings want;
  };
  // Wrong case or a trailing space matches neither word, so those rows expect the defaults, while
  // "non" still turns tracing on.
  const Case cases[] = {
      {nullptr, nullptr, {}},
      {"off", nullptr, {.off = true}},
      {"cpu", nullptr, {.cpu_only = true}},
      {"OFF", "", {}},
      {"cpu ", nullptr, {}},
      {"", "1", {.trace = true}},
      {"gpu", "non", {.trace = true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoSettingsOf(c.video, c.trace), c.want)
        << (c.video ? c.video : "(unset)") << " / " << (c.trace ? c.trace : "(unset)");
  }
}

#ifndef _WIN32
// In a child process of its own: the variables are read once, at the first call.
TEST(VideoSettings, TheVariablesAreReadOnceAtTheFirstCall) {
  // A second read would give off instead of cpu_only, so again would differ from first and the
  // child would exit with 1.
  EXPECT_EXIT(
      {
        ::setenv("VLS_VIDEO", "cpu", 1);
        ::setenv("VLS_VIDEO_TRACE", "1", 1);
        const VideoSettings first = StartupVideoSettings();
        ::setenv("VLS_VIDEO", "off", 1);
        ::unsetenv("VLS_VIDEO_TRACE");
        const VideoSettings again = StartupVideoSettings();
        std::exit(first.cpu_only && first.trace && again == first ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vls::session
