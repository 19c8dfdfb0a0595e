#include "agent/internal/session/capture/capture_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vls::session {
namespace {

TEST(CaptureMode, OnlyTheExactValueGdiKeepsDuplicationOff) {
  EXPECT_TRUE(GdiOnlyValue("gdi"));
  for (const char* other : {"", "GDI", "gdi ", "dxgi", "0"}) EXPECT_FALSE(GdiOnlyValue(other));
}

#ifndef _WIN32
// In a child process of its own: the variable is read once, at the first call.
TEST(CaptureMode, TheVariableIsReadOnceAtTheFirstCall) {
  EXPECT_EXIT(
      {
        ::setenv("VLS_CAPTURE", "gdi", 1);
        const bool first = GdiOnlyCapture();
        ::unsetenv("VLS_CAPTURE");
        std::exit(first && GdiOnlyCapture() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vls::session
