/*
 * Converts times for the inventory: Windows file times into base::Time, times cut down to the
 * minute, and base::Time into protobuf timestamps.
 */
#include <google/protobuf/timestamp.pb.h>

#include "agent/internal/inventory/sections.hpp"

namespace vls::inventory {
namespace {

// FILETIME units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ULL;

}  // namespace

base::Time FromFileTime(uint64_t filetime) {
  // Both sides become signed before the subtraction, so a date before 1970 gives negative seconds
  // instead of wrapping.
  int64_t seconds = static_cast<int64_t>(filetime / kFileTimeUnitsPerSecond) -
                    static_cast<int64_t>(kFileTimeUnixEpoch / kFileTimeUnitsPerSecond);
  int64_t nanos = static_cast<int64_t>(filetime % kFileTimeUnitsPerSecond) * 100;
  return base::Time::Unix(seconds, nanos);
}

base::Time TruncateToMinute(base::Time t) {
  int64_t seconds = t.Unix();
  // Division rounds toward zero, so a negative remainder steps down one more: -61 gives -1 - 1 =
  // -2, hence -120 seconds.
  int64_t minute = seconds / 60 - (seconds % 60 < 0 ? 1 : 0);
  return base::Time::Unix(minute * 60);
}

void SetTimestamp(google::protobuf::Timestamp* out, base::Time t) {
  out->set_seconds(t.Unix());
  out->set_nanos(t.Nanosecond());
}

}  // namespace vls::inventory
