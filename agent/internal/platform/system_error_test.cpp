/*
 * Checks the error translation both ways: codes and errno values going in, then sentinels, texts
 * and codes coming out, with and without a prefix.
 */
#include "agent/internal/platform/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vls::platform {
namespace {

TEST(SystemError, CodesWithASentinelAlwaysGiveIt) {
  EXPECT_EQ(FromCode(kErrorFileNotFound), ErrNotExist);
  EXPECT_EQ(FromCode(kErrorAccessDenied), ErrAccessDenied);
  EXPECT_EQ(FromCode(kWaitTimeout), ErrTimeout);
  // 1234 has neither a sentinel nor a known text, so this goes through OtherText, whose result
  // differs by platform.
  base::Error other = FromCode(1234);
  EXPECT_EQ(CodeOf(other), 1234u);
#ifdef _WIN32
  // The system's own text, in its language.
  EXPECT_FALSE(other.message().empty());
  EXPECT_NE(other.message(), "Erreur système 1234.");
#else
  EXPECT_EQ(other.message(), "Erreur système 1234.");
#endif
  EXPECT_EQ(ErrNotExist.message(), "Le fichier spécifié est introuvable.");
}

TEST(SystemError, ErrnoValuesMapToWindowsCodes) {
  const std::pair<int, uint32_t> cases[] = {
      {ENOENT, kErrorFileNotFound},  {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},   {EINVAL, kErrorInvalidParameter},
      {ENOTDIR, kErrorPathNotFound}, {ENOEXEC, kErrorBadExeFormat},
      {EIO, kErrorGenFailure},
  };
  for (const auto& [errno_value, code] : cases) {
    // The streamed errno value tells which row failed.
    EXPECT_EQ(CodeOf(FromErrno(errno_value)), code) << errno_value;
  }
  base::Error wrapped = FromErrno(ENOENT, "ouverture");
  EXPECT_TRUE(base::Is(wrapped, ErrNotExist));
  EXPECT_EQ(wrapped.message(), "ouverture: Le fichier spécifié est introuvable.");
  // An error that holds no SystemError has no code, which differs from having code 0.
  EXPECT_EQ(CodeOf(base::New("pas système")), std::nullopt);
}

}  // namespace
}  // namespace vls::platform
