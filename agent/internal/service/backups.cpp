#include "agent/internal/service/backups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agent/internal/service/file_ops.hpp"

namespace vls::service {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "vls-agent-";
constexpr std::string_view kSuffix = ".exe";

// Whether `name` is a backup's: the prefix, a stamp of 8 digits, T, 6 digits, a full stop and 9
// digits, the suffix. Such names sort as their stamps.
bool IsBackupName(std::string_view name) {
  constexpr std::string_view kShape = "00000000T000000.000000000";
  if (name.size() != kPrefix.size() + kShape.size() + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view stamp = name.substr(kPrefix.size(), kShape.size());
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == '0' ? !digit : stamp[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string backupName(base::Time at) {
  base::Time::Civil c = at.UTC().ToCivil();
  return fmt::format("{}{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}{}", kPrefix, c.year, c.month, c.day,
                     c.hour, c.minute, c.second, c.nanosecond, kSuffix);
}

base::Error pruneBackups(const fs::path& folder) {
  std::vector<fs::path> backups;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && IsBackupName(it->path().filename().string())) {
      backups.push_back(it->path());
    }
  }
  if (ec) return FileError(ec, folder);
  if (backups.size() <= kBackupsKept) return {};
  std::sort(backups.begin(), backups.end());
  for (size_t i = 0; i + kBackupsKept < backups.size(); ++i) {
    fs::remove(backups[i], ec);
    if (ec) return FileError(ec, backups[i]);
  }
  return {};
}

}  // namespace vls::service
