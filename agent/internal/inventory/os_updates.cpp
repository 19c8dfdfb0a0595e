// The last cumulative update and a pending reboot, from the servicing keys of the registry.
#include "agent/internal/inventory/registry_values.hpp"
#include "agent/internal/inventory/sections.hpp"

namespace vls::inventory {
namespace {

constexpr std::string_view kPackagesKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages";
// The closing '~' is part of the match, so a package whose name merely begins with the same words
// is not taken.
constexpr std::string_view kRollupPrefix = "Package_for_RollupFix~";
constexpr uint64_t kInstalled = 112;  // CurrentState of an installed package
constexpr std::string_view kRebootKeys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired",
};

bool IsBuildPart(std::string_view part) {
  if (part.empty() || part.size() > 6) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Takes the first two numbers of the version after the last '~':
// "Package_for_RollupFix~x~amd64~~22621.2861.1.5" gives "22621.2861". A name without two such
// numbers of one to six digits gives empty text.
std::string RollupBuild(std::string_view package_name) {
  size_t tilde = package_name.rfind('~');
  std::string_view version =
      tilde == std::string_view::npos ? package_name : package_name.substr(tilde + 1);
  size_t first = version.find('.');
  if (first == std::string_view::npos) return {};
  std::string_view major = version.substr(0, first);
  std::string_view rest = version.substr(first + 1);
  // With no second dot, find returns npos and substr takes the whole rest, so "22621.2861" works
  // as well.
  std::string_view minor = rest.substr(0, rest.find('.'));
  if (!IsBuildPart(major) || !IsBuildPart(minor)) return {};
  return std::string(major) + "." + std::string(minor);
}

std::optional<CumulativeUpdate> LastCumulativeUpdate(platform::Registry* registry, base::Time now) {
  auto packages = OpenForEnumeration(registry, kPackagesKey);
  if (!packages) return std::nullopt;
  auto names = packages->ReadSubKeyNames();
  if (!names) return std::nullopt;
  const base::Time earliest = base::Time::FromCivil({.year = 2015, .month = 1, .day = 1});
  // One day of slack accepts an install time slightly ahead of the clock, while times further off,
  // or before 2015, are treated as invalid and skipped.
  const base::Time latest = now.Add(std::chrono::hours(24));
  std::optional<CumulativeUpdate> best;
  for (const std::string& name : *names) {
    if (!name.starts_with(kRollupPrefix)) continue;
    auto key = OpenForQuery(registry, std::string(kPackagesKey) + "\\" + name);
    auto state = ReadInteger(key.get(), "CurrentState");
    auto high = ReadInteger(key.get(), "InstallTimeHigh");
    auto low = ReadInteger(key.get(), "InstallTimeLow");
    if (!state || !high || !low || *state != kInstalled) continue;
    // The registry holds the FILETIME as two 32-bit halves. Masking keeps stray upper bits of one
    // half out of the other: high 1 and low 2 give 4294967298.
    base::Time installed = FromFileTime((*high & 0xFFFFFFFF) << 32 | (*low & 0xFFFFFFFF));
    if (installed.Before(earliest) || installed.After(latest)) continue;
    if (best && !installed.After(best->installed_at)) continue;
    // The build may be empty when the package name has no usable version; the update still counts,
    // with its time.
    best = CumulativeUpdate{TruncateToMinute(installed), RollupBuild(name)};
  }
  return best;
}

RebootState RebootPending(platform::Registry* registry) {
  RebootState state;
  for (std::string_view path : kRebootKeys) {
    auto key = OpenForQuery(registry, path);
    if (!key) continue;
    // The key's existence alone is the signal, so this is set before Stat, whose failure only
    // loses the time.
    state.pending = true;
    auto info = key->Stat();
    if (!info) continue;
    base::Time written = TruncateToMinute(base::Time::FromSystem(info->last_write_time));
    // With both keys present the earlier time wins: written at 10:30:05 and 09:12:40, `since`
    // becomes 09:12:00.
    if (!state.since || written.Before(*state.since)) state.since = written;
  }
  return state;
}

}  // namespace vls::inventory
