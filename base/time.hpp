// Wall-clock time and durations.
//
// `Duration` is a count of nanoseconds (std::chrono::nanoseconds, so `10s`, `500ms` work).
// `Time` is an instant with nanosecond precision and the zone offset it is shown in; the
// default value is the zero time, January 1 of year 1 at 00:00:00 UTC, as in Go, so that a
// record can tell "never" from any real instant and writes it as "0001-01-01T00:00:00Z".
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

  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time UnixNano(int64_t nsec) { return Unix(0, nsec); }
  static Time FromSystem(std::chrono::system_clock::time_point tp);

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  int64_t Unix() const { return sec_ - kUnixToInternal; }
  // Nanoseconds since 1970 (saturates outside the years 1678 to 2262, like Go's UnixNano).
  int64_t UnixNano() const;
  int64_t UnixMilli() const;
  int32_t Nanosecond() const { return nsec_; }
  std::chrono::system_clock::time_point ToSystem() const;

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
  Time In(int32_t offset_seconds) const;
  // The machine's local zone offset at this instant.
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
  static Time FromCivil(const Civil& c, int32_t offset_seconds = 0);

  // RFC 3339 with nanoseconds, trailing zeros of the fraction trimmed, "Z" for UTC and
  // "+hh:mm" otherwise (Go's time.RFC3339Nano).
  std::string Format3339Nano() const;
  // RFC 3339 with whole seconds (Go's time.RFC3339).
  std::string Format3339() const;
  // Parses RFC 3339 with an optional fraction (Go's time.Parse(time.RFC3339, ...)).
  static Result<Time> Parse3339(std::string_view text);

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
  int64_t sec_ = 0;    // seconds since January 1 of year 1, UTC
  int32_t nsec_ = 0;   // 0 <= nsec_ < 1e9
  int32_t offset_ = 0; // seconds east of UTC
};

// Go's Duration.String: "1h2m3.5s", "1m0s", "6h0m0s", "1.5ms", "0s", "-2s".
std::string FormatDuration(Duration d);
// Go's time.ParseDuration: "300ms", "-1.5h", "2h45m"; units ns, us, µs, ms, s, m, h.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace vls::base
