/*
 * Builds the backup file name from an instant.
 */
#include "agent/internal/service/backups.hpp"

#include <fmt/format.h>

namespace vls::service {

namespace {

constexpr std::string_view kPrefix = "vls-agent-";
constexpr std::string_view kSuffix = ".exe";

}  // namespace

std::string backupName(base::Time at) {
  base::Time::Civil c = at.UTC().ToCivil();
  // Zero-padded fixed widths make names sort by time for four-digit years: month 3 becomes 03.
  return fmt::format("{}{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}{}", kPrefix, c.year, c.month, c.day,
                     c.hour, c.minute, c.second, c.nanosecond, kSuffix);
}

}  // namespace vls::service
