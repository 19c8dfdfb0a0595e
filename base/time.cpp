#include "base/time.hpp"

#include <time.h>

#include <algorithm>

#include "base/time_calendar.hpp"
#include "base/time_int128.hpp"

namespace vls::base {
namespace {

using detail::FloorDiv;
using detail::FloorMod;
using detail::Int128;
using detail::SaturateInt64;

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec) {
  Int128 internal = Int128(sec) + FloorDiv(nsec, kNanosPerSecond) + kUnixToInternal;
  return Time(SaturateInt64(internal), static_cast<int32_t>(FloorMod(nsec, kNanosPerSecond)), 0);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto since_epoch = tp.time_since_epoch();
  const auto whole = floor<seconds>(since_epoch);
  return Unix(whole.count(), duration_cast<nanoseconds>(since_epoch - whole).count());
}

int64_t Time::UnixNano() const {
  return SaturateInt64((Int128(sec_) - kUnixToInternal) * kNanosPerSecond + nsec_);
}

int64_t Time::UnixMilli() const {
  return SaturateInt64((Int128(sec_) - kUnixToInternal) * 1000 + nsec_ / 1000000);
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  using namespace std::chrono;
  const time_point<system_clock, nanoseconds> exact{nanoseconds(UnixNano())};
  return floor<system_clock::duration>(exact);
}

Time Time::Add(Duration d) const {
  const int64_t count = d.count();
  int64_t nsec = nsec_ + count % kNanosPerSecond;
  int64_t carry = 0;
  if (nsec >= kNanosPerSecond) {
    nsec -= kNanosPerSecond;
    carry = 1;
  } else if (nsec < 0) {
    nsec += kNanosPerSecond;
    carry = -1;
  }
  const Int128 sec = Int128(sec_) + count / kNanosPerSecond + carry;
  return Time(SaturateInt64(sec), static_cast<int32_t>(nsec), offset_);
}

Duration Time::Sub(const Time& other) const {
  const Int128 nanos = (Int128(sec_) - other.sec_) * kNanosPerSecond + (nsec_ - other.nsec_);
  return Duration(SaturateInt64(nanos));
}

Time Time::In(int32_t offset_seconds) const { return Time(sec_, nsec_, offset_seconds); }

Time Time::Local() const {
  // The C library reads the zone once (glibc's localtime_r does not look at TZ again), which is
  // what we want: a process keeps one idea of its local zone, as Go's time.Local.
  const time_t unix_seconds = static_cast<time_t>(Unix());
  if (static_cast<int64_t>(unix_seconds) != Unix()) return UTC();
  struct tm fields {};
#ifdef _WIN32
  // The C runtime has no tm_gmtoff: the offset is the local fields read back as UTC, less the
  // instant.
  if (localtime_s(&fields, &unix_seconds) != 0) return UTC();
  const time_t as_utc = _mkgmtime(&fields);
  if (as_utc == -1) return UTC();
  return In(static_cast<int32_t>(as_utc - unix_seconds));
#else
  if (localtime_r(&unix_seconds, &fields) == nullptr) return UTC();
  return In(static_cast<int32_t>(fields.tm_gmtoff));
#endif
}

Time::Civil Time::ToCivil() const {
  const Int128 local = Int128(sec_) - kUnixToInternal + offset_;
  const auto days = static_cast<int64_t>(FloorDiv(local, kSecondsPerDay));
  const int64_t second_of_day = FloorMod(local, kSecondsPerDay);
  const detail::CivilDate date = detail::CivilFromDays(days);
  return Civil{
      .year = date.year,
      .month = date.month,
      .day = date.day,
      .hour = static_cast<int>(second_of_day / 3600),
      .minute = static_cast<int>(second_of_day / 60 % 60),
      .second = static_cast<int>(second_of_day % 60),
      .nanosecond = nsec_,
  };
}

Time Time::FromCivil(const Civil& c, int32_t offset_seconds) {
  // Only the month needs care: every other field is a linear count of its unit, so an hour of
  // 25 or a day of 0 simply adds up into the total, exactly as Go's normalisation does.
  const Int128 month_index = Int128(c.month) - 1;
  // Years far beyond what the seconds can hold saturate anyway; bounding them keeps the day
  // count exact.
  constexpr int64_t kYearBound = int64_t{1} << 50;
  const auto year = static_cast<int64_t>(
      std::clamp<Int128>(Int128(c.year) + FloorDiv(month_index, 12), -kYearBound, kYearBound));
  const int month = static_cast<int>(FloorMod(month_index, 12)) + 1;

  const Int128 days = Int128(detail::DaysFromCivil(year, month, 1)) + c.day - 1;
  const Int128 unix_seconds = days * kSecondsPerDay + Int128(c.hour) * 3600 +
                              Int128(c.minute) * 60 + c.second +
                              FloorDiv(c.nanosecond, kNanosPerSecond) - offset_seconds;
  return Time(SaturateInt64(unix_seconds + kUnixToInternal),
              static_cast<int32_t>(FloorMod(c.nanosecond, kNanosPerSecond)), offset_seconds);
}

}  // namespace vls::base
