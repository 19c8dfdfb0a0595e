/*
 * Checks the text and rounding of durations against tables of inputs and expected results,
 * covering FormatDuration, ParseDuration, RoundDuration and FormatDurationSeconds. One test chains
 * the formatter and the parser to show that they agree. The tables lean on the edges: the ends of
 * the int64 nanosecond range, exact halves and malformed text. The functions keep no state between
 * calls, so rows and tests do not depend on order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/time.hpp"

namespace vls::base {
namespace {

constexpr Duration kMaxDuration = Duration(std::numeric_limits<int64_t>::max());
// Its magnitude is one more than that of kMaxDuration, so it cannot be negated as an int64.
// Formatting and parsing both have to work on an unsigned magnitude to reach it.
constexpr Duration kMinDuration = Duration(std::numeric_limits<int64_t>::min());

TEST(Duration, FormatsAsGoDoes) {
  struct Case {
    Duration d;
    const char* want;
  };
  // 8min + 1ns shows how zeros are treated. The nine fraction digits are taken from the right: the
  // 1 comes first, so the eight zeros before it are kept as ".000000001". The 480 whole seconds
  // left give 0 seconds and 8 minutes, and the hour is omitted because nothing remains.
  const Case cases[] = {
      {0ns, "0s"},
      // Below a second: the unit shrinks, the fraction is trimmed.
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00B5s"},
      {1100ns, "1.1\u00B5s"},
      {999999ns, "999.999\u00B5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {2200us, "2.2ms"},
      {999999999ns, "999.999999ms"},
      // From a second up: hours, minutes and seconds, leading zero units left out.
      {1s, "1s"},
      {2s, "2s"},
      {3300ms, "3.3s"},
      {45s, "45s"},
      {1min, "1m0s"},
      {5min, "5m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {1h, "1h0m0s"},
      {6h, "6h0m0s"},
      {1h + 50min, "1h50m0s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {72h + 3min + 500ms, "72h3m0.5s"},
      {kMaxDuration, "2562047h47m16.854775807s"},
      // Negative values.
      {-1ns, "-1ns"},
      {-1500us, "-1.5ms"},
      {-2s, "-2s"},
      {-(1h + 1s), "-1h0m1s"},
      {kMinDuration, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(Duration, ParsesGoDurationText) {
  struct Case {
    const char* in;
    Duration want;
  };
  // Terms may come in any order and are summed. Whole digits stay in integers, which the 2^53 + 1
  // row checks, as a double cannot hold that number. Fraction digits are dropped once they no
  // longer fit: of 0.830103483285477580700h the first 19 count and the last two are skipped. A
  // total of 2^63 is accepted only with a minus sign, which is how kMinDuration parses.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1478s", 1478s},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00B5s", 12us},  // micro sign
      {"12\u03BCs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"3h30m", 3h + 30min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"0.3333333333333333333h", 20min},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      // The ends of the range.
      {"9223372036854775807ns", kMaxDuration},
      {"9223372036854775.807us", kMaxDuration},
      {"9223372036s854ms775us807ns", kMaxDuration},
      {"2562047h47m16.854775807s", kMaxDuration},
      {"-9223372036854775808ns", kMinDuration},
      {"-9223372036854775.808us", kMinDuration},
      {"-9223372036s854ms775us808ns", kMinDuration},
      {"-2562047h47m16.854775808s", kMinDuration},
  };
  for (const Case& c : cases) {
    const Result<Duration> d = ParseDuration(c.in);
    // Must be an ASSERT: the next line reads the value, which exists only on success. The first
    // row that fails ends the test.
    ASSERT_TRUE(d) << c.in << ": " << d.error().message();
    EXPECT_EQ(d->count(), c.want.count()) << c.in;
  }
}

TEST(Duration, FormattedTextParsesBack) {
  // 1100ns brings in the two-byte micro sign, which the parser must accept as the formatter writes
  // it. -(6h + 1ns) becomes "-6h0m0.000000001s", where the sign applies to the whole sum and not
  // just to the hours.
  const Duration cases[] = {0ns,         1ns,         1100ns,       999999999ns,
                            72h + 500ms, -(6h + 1ns), kMaxDuration, kMinDuration};
  for (Duration d : cases) {
    const Result<Duration> back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

TEST(Duration, ParseErrorsCarryGosText) {
  struct Case {
    const char* in;
    const char* error;
  };
  // Which error appears depends on where parsing stops. A unit runs up to the next digit or dot,
  // so "1s " has the unit "s " and "1e3s" the unit "e", while in "1.5.5s" a second dot follows 1.5
  // at once and leaves the unit empty. Only a bare "0" may omit its unit, so "00" fails.
  // "3000000h" is refused before multiplying, since 2^63 ns holds just 2562047 whole hours;
  // "9223372036854775808ns" gets as far as the last check, which refuses 2^63 without a minus
  // sign.
  const Case cases[] = {
      // Not a duration at all.
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      // Non-ASCII bytes are quoted byte by byte, as Go does.
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff\x66\x66", R"(time: invalid duration "\xffff")"},  // \x66 is "f"
      {"hello \xff\x66\x66 world", R"(time: invalid duration "hello \xffff world")"},
      {"\uFFFD", R"(time: invalid duration "\xef\xbf\xbd")"},
      {"\uFFFD hello \uFFFD world",
       R"(time: invalid duration "\xef\xbf\xbd hello \xef\xbf\xbd world")"},
      {"\"1\"", R"(time: invalid duration "\"1\"")"},
      // A number without a unit.
      {"1", R"(time: missing unit in duration "1")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      // A unit that is not one of ours.
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"2w", R"(time: unknown unit "w" in duration "2w")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1sec", R"(time: unknown unit "sec" in duration "1sec")"},
      {"1\u00B5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      // Beyond the int64 range of nanoseconds.
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854776us", R"(time: invalid duration "9223372036854776us")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const Case& c : cases) {
    const Result<Duration> d = ParseDuration(c.in);
    // The message reads the value only when the assertion fails, which is exactly when there is
    // one.
    ASSERT_FALSE(d) << c.in << " parsed as " << d->count();
    EXPECT_EQ(d.error().message(), c.error);
  }
}

TEST(Duration, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    Duration d, m, want;
  };
  // The remainder is doubled and compared with the multiple. For 8e18 to 3e18 it is 2e18, and 4e18
  // is not below 3e18, so the missing 1e18 is added to give 9e18. For 9e18 to 5e18 the same step
  // would reach 1e19, beyond int64, so the result is kMaxDuration. In the last row the doubled
  // remainder itself exceeds int64, so the comparison has to be unsigned.
  const Case cases[] = {
      {0ns, 1s, 0ns},
      {1min, Duration(-11), 1min},  // a multiple <= 0 leaves the value alone
      {1min, 0ns, 1min},
      {1min, 1ns, 1min},
      {2min, 1min, 2min},
      {2min + 10s, 1min, 2min},
      {2min + 30s, 1min, 3min},
      {2min + 50s, 1min, 3min},
      {-1min, 1ns, -1min},
      {-2min, 1min, -2min},
      {-2min - 10s, 1min, -2min},
      {-2min - 30s, 1min, -3min},
      {-2min - 50s, 1min, -3min},
      {Duration(8'000'000'000'000'000'000), Duration(3'000'000'000'000'000'000),
       Duration(9'000'000'000'000'000'000)},
      {Duration(9'000'000'000'000'000'000), Duration(5'000'000'000'000'000'000), kMaxDuration},
      {Duration(-8'000'000'000'000'000'000), Duration(3'000'000'000'000'000'000),
       Duration(-9'000'000'000'000'000'000)},
      {Duration(-9'000'000'000'000'000'000), Duration(5'000'000'000'000'000'000), kMinDuration},
      {Duration((int64_t{3} << 61) - 1), Duration(int64_t{3} << 61), Duration(int64_t{3} << 61)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundDuration(c.d, c.m).count(), c.want.count())
        << c.d.count() << " to " << c.m.count();
  }
}

TEST(Duration, WholeSecondsTextForDelays) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Rounding comes before formatting, so a carry reaches the larger units: 6h - 1ms prints as
  // "6h0m0s". At 277499ms the remainder 499 doubles to 998, below 1000, and is dropped, leaving
  // 277 s or 4m37s; at 277500ms it doubles to exactly 1000 and rounds up to 278 s. The saturated
  // rows keep their fraction because the limits are not whole seconds.
  const Case cases[] = {
      {0ns, "0s"},
      {499ms, "0s"},
      {500ms, "1s"},
      {277499ms, "4m37s"},
      {277500ms, "4m38s"},
      {6h, "6h0m0s"},
      {6h - 1ms, "6h0m0s"},
      {-1500ms, "-2s"},
      {-1499ms, "-1s"},
      {kMaxDuration, "2562047h47m16.854775807s"},  // rounding up would overflow: saturated
      {kMinDuration, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDurationSeconds(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace vls::base
