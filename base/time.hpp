// Wall-clock time and durations.
//
// `Duration` is a count of nanoseconds (std::chrono::nanoseconds, so `10s`, `500ms` work).
// `Time` is an instant with nanosecond precision and the zone offset it is shown in; the
// default value is the zero time, January 1 of year 1 at 00:00:00 UTC, as in Go, so that a
// record can tell "never" from any real instant and writes it as "0001-01-01T00:00:00Z".
//
// Both are plain values: copy them freely and use them from any thread. The calendar is the
// proleptic Gregorian one over the whole range of the type (years before 1 and after 9999
// included); only the text forms are limited to what RFC 3339 can write.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::base {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

class Time {
 public:
  // Seconds from January 1 of year 1 to January 1, 1970 (UTC).
  static constexpr int64_t kUnixToInternal = 62135596800;

  Time() = default;  // the zero time

  // The instant `sec` seconds plus `nsec` nanoseconds after 1970-01-01T00:00:00Z, shown in UTC.
  // `nsec` may lie outside [0, 1e9): it carries into the seconds. Instants beyond the range of
  // the type saturate to its ends.
  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time UnixNano(int64_t nsec) { return Unix(0, nsec); }
  static Time UnixMilli(int64_t msec) { return Unix(msec / 1000, (msec % 1000) * 1000000); }
  // The instant of a system clock reading, shown in UTC.
  static Time FromSystem(std::chrono::system_clock::time_point tp);

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  int64_t Unix() const { return sec_ - kUnixToInternal; }
  // Nanoseconds since 1970 (saturates outside the years 1678 to 2262, where Go's UnixNano is
  // undefined).
  int64_t UnixNano() const;
  // Milliseconds since 1970 (saturates outside the int64 range).
  int64_t UnixMilli() const;
  int32_t Nanosecond() const { return nsec_; }
  // Saturates to the range of system_clock::time_point (nanoseconds: years 1678 to 2262).
  std::chrono::system_clock::time_point ToSystem() const;

  // This instant moved by `d`, same offset; saturates at the ends of the type's range.
  Time Add(Duration d) const;
  // The span from `other` to this instant, saturated to the Duration range.
  Duration Sub(const Time& other) const;
  bool Before(const Time& o) const { return compare(o) < 0; }
  bool After(const Time& o) const { return compare(o) > 0; }
  // Same instant, whatever the zone offsets.
  bool Equal(const Time& o) const { return compare(o) == 0; }

  // Zone offset in seconds east of UTC with which the time is shown.
  int32_t Offset() const { return offset_; }
  Time UTC() const { return In(0); }
  // The same instant shown with a fixed offset in seconds east of UTC.
  Time In(int32_t offset_seconds) const;
  // The same instant shown with the machine's local zone offset at this instant (TZ and the
  // system zone, as localtime_r sees them); UTC when the C library cannot tell.
  Time Local() const;

  // Calendar fields in the time's own zone.
  struct Civil {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour, minute, second;
    int32_t nanosecond;
  };
  Civil ToCivil() const;
  // The instant whose civil fields at `offset_seconds` east of UTC are `c`, shown with that
  // offset. Fields out of their ranges are normalised as Go's time.Date does: month 13 is
  // January of the next year, October 32 is November 1, second 60 is the next minute, a
  // negative hour counts back into the previous day.
  static Time FromCivil(const Civil& c, int32_t offset_seconds = 0);

  // RFC 3339 with nanoseconds, trailing zeros of the fraction trimmed (no dot when the
  // nanoseconds are 0), "Z" for a zero offset and "+hh:mm"/"-hh:mm" otherwise, seconds of the
  // offset dropped (Go's time.RFC3339Nano). Years outside 0..9999 are written with as many
  // digits as they need and a leading "-" for negative years, as Go does.
  std::string Format3339Nano() const;
  // RFC 3339 with whole seconds, the nanoseconds dropped (Go's time.RFC3339).
  std::string Format3339() const;
  // Format3339Nano for a document that others will parse as RFC 3339: fails, with Go's text,
  // when the year lies outside 0..9999 ("year outside of range [0,9999]") or the offset is 24
  // hours or more ("timezone hour outside of range [0,23]"), as Go's MarshalJSON/MarshalText.
  Result<std::string> Format3339NanoStrict() const;
  // Parses RFC 3339 text the way Go's time.Parse(time.RFC3339, text) does: four-digit year,
  // two-digit month, day, minute and second (the hour may have one digit), an optional
  // fraction after "." or "," (digits beyond the ninth are dropped), then "Z" or "+hh:mm" /
  // "-hh:mm". The time keeps the offset it was written with, so formatting it again gives the
  // same text back (a "+00:00" comes back as "Z"). Errors carry Go's texts, for example
  // `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"` or
  // `parsing time "2024-02-30T00:00:00Z": day out of range`.
  static Result<Time> Parse3339(std::string_view text);

  // The stamp put in the names of backup and quarantine files: yyyyMMddTHHmmss.nnnnnnnnn in the
  // time's own zone, always nine digits of nanoseconds ("20240229T134501.000000042").
  std::string FormatStamp() const;

  // Instant order (zone offsets ignored).
  std::strong_ordering compare(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  // Same instant and same offset (Go's ==).
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_ && a.offset_ == b.offset_;
  }

 private:
  Time(int64_t sec, int32_t nsec, int32_t offset) : sec_(sec), nsec_(nsec), offset_(offset) {}

  int64_t sec_ = 0;     // seconds since January 1 of year 1, UTC
  int32_t nsec_ = 0;    // 0 <= nsec_ < 1e9
  int32_t offset_ = 0;  // seconds east of UTC
};

// Go's Duration.String: "1h2m3.5s", "1m0s", "6h0m0s", "1.5ms", "999ns", "1µs" (U+00B5), "0s",
// "-2s"; the minimum value is "-2562047h47m16.854775808s".
std::string FormatDuration(Duration d);
// Go's time.ParseDuration: an optional sign, then one or more decimal numbers, each with an
// optional fraction and a unit among ns, us, µs (U+00B5), μs (U+03BC), ms, s, m, h ("300ms",
// "-1.5h", "2h45m"); "0" alone needs no unit. Errors carry Go's texts: `time: invalid duration
// "x"`, `time: missing unit in duration "1"`, `time: unknown unit "d" in duration "1d"`;
// a value beyond the int64 range of nanoseconds is invalid.
Result<Duration> ParseDuration(std::string_view text);
// `d` rounded to the nearest multiple of `m`, halves away from zero, saturated at the ends of
// the Duration range; `d` unchanged when `m` <= 0 (Go's Duration.Round).
Duration RoundDuration(Duration d, Duration m);
// `d` rounded to whole seconds and written as FormatDuration does ("4m38s", "6h0m0s", "0s"):
// the form of delays such as the "retry_in" log attribute.
std::string FormatDurationSeconds(Duration d);

}  // namespace vls::base
