/*
 * Checks Time itself: construction from Unix counts, civil fields and the system clock, then
 * arithmetic, comparison, zones and the compact stamp. Many expected values are built with
 * Time::Unix, so those checks rely on Unix and == working. Since == compares the offset along with
 * the instant, a time moved with In() is compared with one moved the same way. The tests share
 * only constants and two helpers for civil fields.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/environment_for_tests.hpp"

namespace vls::base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// 2024-02-29T13:45:01Z, a leap day.
constexpr int64_t kLeapDayUnix = 1709214301;

bool SameCivil(const Time::Civil& a, const Time::Civil& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.nanosecond == b.nanosecond;
}

// For failure messages only. Nothing is padded, so 42 ns prints as .42 and must not be read as a
// decimal fraction.
std::string Show(const Time::Civil& c) {
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
         " " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
         std::to_string(c.second) + "." + std::to_string(c.nanosecond);
}

TEST(Time, ZeroTimeIsYearOneInUtc) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // The zero Time is year 1, not the Unix epoch, so its Unix count is negative: kUnixToInternal is
  // the 62135596800 seconds between the two.
  EXPECT_EQ(zero.Unix(), -Time::kUnixToInternal);
  EXPECT_EQ(zero.Offset(), 0);
  EXPECT_TRUE(SameCivil(zero.ToCivil(), {1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Time::Unix(-Time::kUnixToInternal), zero);
  EXPECT_TRUE(Time::Unix(-Time::kUnixToInternal).IsZero());
  EXPECT_FALSE(Time::Unix(0).IsZero());
  EXPECT_FALSE(zero.Add(1ns).IsZero());
}

TEST(Time, UnixNormalisesNanosecondsIntoSeconds) {
  struct Case {
    int64_t sec, nsec;
    int64_t want_sec;
    int32_t want_nsec;
  };
  // Nanoseconds carry by rounding down, which keeps Nanosecond() in 0 to 999999999: -1000000001 ns
  // is -2 s plus 999999999 ns.
  const Case cases[] = {
      {10, 0, 10, 0},          {10, 1500000000, 11, 500000000}, {10, -1, 9, 999999999},
      {0, -1000000000, -1, 0}, {0, -1000000001, -2, 999999999}, {-1, 999999999, -1, 999999999},
  };
  for (const Case& c : cases) {
    Time t = Time::Unix(c.sec, c.nsec);
    EXPECT_EQ(t.Unix(), c.want_sec) << c.sec << " " << c.nsec;
    EXPECT_EQ(t.Nanosecond(), c.want_nsec) << c.sec << " " << c.nsec;
  }
  EXPECT_EQ(Time::UnixNano(-1), Time::Unix(-1, 999999999));
  EXPECT_EQ(Time::UnixMilli(-1), Time::Unix(-1, 999000000));
  EXPECT_EQ(Time::UnixMilli(1500), Time::Unix(1, 500000000));
}

TEST(Time, UnixNanoAndMilliSaturateOutsideTheirRange) {
  EXPECT_EQ(Time::Unix(1, 5).UnixNano(), 1000000005);
  EXPECT_EQ(Time::UnixNano(kMax).UnixNano(), kMax);
  EXPECT_EQ(Time::UnixNano(kMin).UnixNano(), kMin);
  EXPECT_EQ(Time().UnixNano(), kMin);  // year 1 is before 1678
  // Milliseconds round toward the past, not toward zero: one nanosecond before the epoch is -1 ms,
  // not 0.
  EXPECT_EQ(Time::Unix(-1, 999999999).UnixMilli(), -1);
  EXPECT_EQ(Time::Unix(kMax).UnixMilli(), kMax);
}

TEST(Time, SystemClockRoundTrip) {
  using std::chrono::system_clock;
  // The clock's tick depends on the platform, so the value is cut to that tick first; otherwise
  // ToSystem() could not give back the same point. For the same reason no fixed sub-second value
  // is expected below.
  const system_clock::time_point tp{std::chrono::duration_cast<system_clock::duration>(
      std::chrono::nanoseconds(1700000000123456789))};
  const Time t = Time::FromSystem(tp);
  EXPECT_EQ(t.Unix(), 1700000000);
  EXPECT_EQ(t.Offset(), 0);
  EXPECT_EQ(t.ToSystem(), tp);

  const system_clock::time_point before_epoch{
      std::chrono::duration_cast<system_clock::duration>(-1500ms)};
  EXPECT_EQ(Time::FromSystem(before_epoch), Time::Unix(-2, 500000000));
  EXPECT_EQ(Time::FromSystem(before_epoch).ToSystem(), before_epoch);
}

TEST(Time, AddCarriesNanosecondsAndKeepsTheOffset) {
  const Time t = Time::Unix(10, 999999999).In(3600);
  EXPECT_EQ(t.Add(1ns), Time::Unix(11, 0).In(3600));
  EXPECT_EQ(t.Add(-999999999ns), Time::Unix(10, 0).In(3600));
  EXPECT_EQ(t.Add(-1s - 999999999ns - 1ns), Time::Unix(8, 999999999).In(3600));
  EXPECT_EQ(t.Add(Duration(kMax)).Sub(t), Duration(kMax));
  EXPECT_EQ(t.Add(Duration(kMin)).Sub(t), Duration(kMin));
}

TEST(Time, AddSaturatesAtTheEndsOfTheRange) {
  const Time last = Time::Unix(kMax);  // beyond the range: saturated
  EXPECT_EQ(last.Add(24h), last);
  // 2^40 years is about 3.5e19 seconds, more than int64 holds, so the conversion has to clamp. The
  // next check would catch a wrap into the past.
  EXPECT_EQ(Time::FromCivil({int64_t{1} << 40, 1, 1, 0, 0, 0, 0}), last);
  EXPECT_TRUE(last.After(Time::Unix(253402300799)));
  const Time first = Time::FromCivil({-(int64_t{1} << 40), 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(first.Add(-24h), first);
  // A day up and two days down would end one day below the limit, so the result stops at the limit
  // again.
  EXPECT_EQ(first.Add(24h).Add(-48h), first);
  EXPECT_TRUE(first.Before(Time::Unix(kMin)));
}

TEST(Time, SubSaturatesToTheDurationRange) {
  EXPECT_EQ(Time::Unix(5, 1).Sub(Time::Unix(3, 2)), 1999999999ns);
  EXPECT_EQ(Time::Unix(3, 2).Sub(Time::Unix(5, 1)), -1999999999ns);
  // int64 nanoseconds span about 292 years either way, far less than the 1969 years between year 1
  // and 1970.
  EXPECT_EQ(Time().Sub(Time::Unix(0)), Duration(kMin));
  EXPECT_EQ(Time::Unix(0).Sub(Time()), Duration(kMax));
  // The largest span that still fits.
  EXPECT_EQ(Time::UnixNano(kMax).Sub(Time::Unix(0)), Duration(kMax));
  EXPECT_EQ(Time::UnixNano(kMin).Sub(Time::Unix(0)), Duration(kMin));
}

TEST(Time, ComparisonsIgnoreTheOffsetButEqualityDoesNot) {
  const Time utc = Time::Unix(kLeapDayUnix);
  const Time paris = utc.In(3600);
  EXPECT_TRUE(utc.Equal(paris));
  EXPECT_FALSE(utc == paris);
  EXPECT_EQ(paris.UTC(), utc);
  // Order follows the instant alone. For equal instants neither Before nor After holds even where
  // == is false, so their absence does not imply ==.
  EXPECT_TRUE(utc.Before(paris.Add(1ns)));
  EXPECT_TRUE(paris.After(utc.Add(-1ns)));
  EXPECT_FALSE(utc.Before(paris));
  EXPECT_FALSE(utc.After(paris));
}

TEST(Time, CivilFieldsAreInTheTimesOwnZone) {
  struct Case {
    int64_t unix_sec;
    int32_t nsec;
    int32_t offset;
    Time::Civil want;
  };
  const Case cases[] = {
      {0, 0, 0, {1970, 1, 1, 0, 0, 0, 0}},
      {-1, 999999999, 0, {1969, 12, 31, 23, 59, 59, 999999999}},
      {kLeapDayUnix, 42, 0, {2024, 2, 29, 13, 45, 1, 42}},
      {kLeapDayUnix, 0, 19800, {2024, 2, 29, 19, 15, 1, 0}},       // +05:30
      {kLeapDayUnix, 0, -14 * 3600, {2024, 2, 28, 23, 45, 1, 0}},  // -14:00
      {0, 0, -5 * 3600, {1969, 12, 31, 19, 0, 0, 0}},
      {951782400, 0, 0, {2000, 2, 29, 0, 0, 0, 0}},
      {253402300799, 999999999, 0, {9999, 12, 31, 23, 59, 59, 999999999}},
      {253402300799 + 1, 0, 0, {10000, 1, 1, 0, 0, 0, 0}},
      {-Time::kUnixToInternal - 1, 0, 0, {0, 12, 31, 23, 59, 59, 0}},
  };
  for (const Case& c : cases) {
    const Time t = Time::Unix(c.unix_sec, c.nsec).In(c.offset);
    EXPECT_TRUE(SameCivil(t.ToCivil(), c.want))
        << c.unix_sec << " at " << c.offset << ": " << Show(t.ToCivil());
    EXPECT_EQ(Time::FromCivil(c.want, c.offset), t) << Show(c.want);
  }
}

TEST(Time, CalendarHoldsDayByDayFromYearOneTo9999) {
  // Walks every day with the plain Gregorian rules and checks both conversions against it.
  Time midnight;
  int64_t year = 1;
  int month = 1;
  int day = 1;
  const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  while (year <= 9999) {
    const Time::Civil c = midnight.ToCivil();
    if (c.year != year || c.month != month || c.day != day || c.hour != 0) {
      // FAIL leaves the test at the first wrong day, since one slip could make every later day
      // differ as well.
      FAIL() << "expected " << year << "-" << month << "-" << day << ", got " << Show(c);
    }
    if (!(Time::FromCivil({year, month, day, 0, 0, 0, 0}) == midnight)) {
      FAIL() << "FromCivil " << year << "-" << month << "-" << day;
    }
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int length = month == 2 && leap ? 29 : days_in[month - 1];
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
    // An exact 24 h step reaches the next midnight because this Time stays at offset 0 and leap
    // seconds are not counted.
    midnight = midnight.Add(24h);
  }
  EXPECT_EQ(midnight.Unix(), 253402300800);  // 10000-01-01T00:00:00Z
}

TEST(Time, FromCivilNormalisesFieldsOutOfRange) {
  struct Case {
    Time::Civil in;
    Time::Civil want;
  };
  // Each field carries into the larger ones. Month 0 is December of the year before, so month -12
  // of 2024 is December 2022. Day 0 of March is the last day of February, the 29th in 2024.
  // Parse3339, by contrast, refuses a month or day of 0.
  const Case cases[] = {
      {{2024, 13, 1, 0, 0, 0, 0}, {2025, 1, 1, 0, 0, 0, 0}},
      {{2024, 0, 1, 0, 0, 0, 0}, {2023, 12, 1, 0, 0, 0, 0}},
      {{2024, -12, 1, 0, 0, 0, 0}, {2022, 12, 1, 0, 0, 0, 0}},
      {{2023, 2, 29, 0, 0, 0, 0}, {2023, 3, 1, 0, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
      {{2024, 10, 32, 0, 0, 0, 0}, {2024, 11, 1, 0, 0, 0, 0}},
      {{2024, 1, 1, -1, 0, 0, 0}, {2023, 12, 31, 23, 0, 0, 0}},
      {{2024, 12, 31, 23, 59, 60, 0}, {2025, 1, 1, 0, 0, 0, 0}},
      {{2024, 1, 1, 0, 0, 0, 1500000000}, {2024, 1, 1, 0, 0, 1, 500000000}},
      {{2024, 1, 1, 0, 0, 0, -1}, {2023, 12, 31, 23, 59, 59, 999999999}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameCivil(Time::FromCivil(c.in).ToCivil(), c.want)) << Show(c.in);
  }
}

TEST(Time, FromCivilAppliesTheOffset) {
  const Time t = Time::FromCivil({2024, 2, 29, 19, 15, 1, 0}, 19800);
  EXPECT_EQ(t.Unix(), kLeapDayUnix);
  EXPECT_EQ(t.Offset(), 19800);
  // The offset is subtracted to reach UTC: 23:45:01 on the 28th plus 14 h is 13:45:01 on the 29th.
  EXPECT_EQ(Time::FromCivil({2024, 2, 28, 23, 45, 1, 0}, -14 * 3600).Unix(), kLeapDayUnix);
}

TEST(Time, LocalUsesTheMachineZoneAtThatInstant) {
  struct Case {
    const char* tz;  // POSIX rules, so that no zone database is needed
    int64_t unix_sec;
    int32_t want_offset;
    bool summer = false;  // the offset comes from the zone's summer-time rule
  };
  // POSIX zone strings count hours west of Greenwich, so their sign is the reverse of Offset():
  // CET-1 is 3600 and EST5 is -18000. M3.5.0 is the last Sunday of March.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1705320000, 3600},        // 2024-01-15: winter time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1721044800, 7200, true},  // 2024-07-15: summer time
      {"EST5EDT,M3.2.0,M11.1.0", 1705320000, -5 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", 1721044800, -4 * 3600, true},
      {"IST-5:30", 1721044800, 19800},
      {"UTC0", 1721044800, 0},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    // Windows takes summer time from the machine's zone, never from TZ (the C runtime reads
    // only the standard offset there): only the standard offsets are the C runtime's to give.
    if (c.summer) continue;
#endif
    // Has to be in place before Local() is called. Declared inside the loop, it lives for one case
    // only.
    ScopedTimeZone zone(c.tz);
    const Time local = Time::Unix(c.unix_sec, 7).Local();
    EXPECT_EQ(local.Offset(), c.want_offset) << c.tz;
    EXPECT_TRUE(local.Equal(Time::Unix(c.unix_sec, 7))) << c.tz;
  }
  {
    // The block ends this zone's lifetime before the next one starts. 12:00 UTC plus 5 h 30 min is
    // 17:30.
    ScopedTimeZone india("IST-5:30");
    EXPECT_EQ(Time::Unix(1721044800).Local().Format3339Nano(), "2024-07-15T17:30:00+05:30");
  }
#ifndef _WIN32
  ScopedTimeZone paris("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(Time::Unix(1721044800).Local().Format3339Nano(), "2024-07-15T14:00:00+02:00");
#endif
}

// Unlike Format3339Nano, the stamp keeps trailing zeros in the fraction. It carries no offset, so
// one instant gives different stamps in different zones, and the stamp alone does not fix the
// instant.
TEST(Time, StampHasNineFractionDigitsInTheOwnZone) {
  struct Case {
    Time t;
    const char* want;
  };
  const Case cases[] = {
      {Time::Unix(kLeapDayUnix, 42), "20240229T134501.000000042"},
      {Time::Unix(kLeapDayUnix, 0), "20240229T134501.000000000"},
      {Time::Unix(kLeapDayUnix, 999999999).In(-14 * 3600), "20240228T234501.999999999"},
      {Time(), "00010101T000000.000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t.FormatStamp(), c.want);
}

}  // namespace
}  // namespace vls::base
