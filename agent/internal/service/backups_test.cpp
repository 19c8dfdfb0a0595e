/*
 * Checks one stamp for both time zone and padding.
 */
#include "agent/internal/service/backups.hpp"

#include <gtest/gtest.h>

namespace vls::service {
namespace {

TEST(BackupName, IsTheUtcStampWithNineDigitsOfNanoseconds) {
  // 11:55:12 at +3600 seconds is 10:55:12 UTC.
  base::Time at = base::Time::FromCivil({2026, 12, 14, 11, 55, 12, 123400}, 3600);
  EXPECT_EQ(backupName(at), "vls-agent-20261214T105512.000123400.exe");
}

}  // namespace
}  // namespace vls::service
