/*
 * Checks the RFC 3339 text of Time in both directions, formatting and parsing. Nearly every test
 * is a table of cases with one loop over it, so a new case is a new row. Accepted texts in the
 * parse tables go back through Format3339Nano, so those rows depend on the formatter too. The
 * strict formatter and the parser return a Result, whose value or error is used only once its
 * state is known. The tests keep no state between them and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/time.hpp"

namespace vls::base {
namespace {

constexpr int64_t kLeapDayUnix = 1709214301;  // 2024-02-29T13:45:01Z

// Both formatters write the clock time in the Time's own zone, then the offset: Z for exactly
// zero, otherwise a sign with hours and minutes. So -30 seconds gives +00:00 and not Z: the offset
// is not zero, but it holds no whole minute.
TEST(TimeFormat, Rfc3339NanoTrimsTheFractionAndWritesTheOffset) {
  struct Case {
    Time t;
    const char* nano;
    const char* whole;
  };
  // Leading zeros of the fraction stay and trailing ones go: 10 ns is .00000001 and 120000000 ns
  // is .12. An offset of 3661 s moves the clock to 01:01:01 but is written +01:01, so that text
  // names an instant one second late.
  const Case cases[] = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time::Unix(0, 1), "1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00Z"},
      {Time::Unix(0, 10), "1970-01-01T00:00:00.00000001Z", "1970-01-01T00:00:00Z"},
      {Time::Unix(0, 100000000), "1970-01-01T00:00:00.1Z", "1970-01-01T00:00:00Z"},
      {Time::Unix(0, 120000000), "1970-01-01T00:00:00.12Z", "1970-01-01T00:00:00Z"},
      {Time::Unix(0, 999999999), "1970-01-01T00:00:00.999999999Z", "1970-01-01T00:00:00Z"},
      {Time::Unix(kLeapDayUnix).In(19800), "2024-02-29T19:15:01+05:30",
       "2024-02-29T19:15:01+05:30"},
      {Time::Unix(kLeapDayUnix, 5000).In(-3 * 3600), "2024-02-29T10:45:01.000005-03:00",
       "2024-02-29T10:45:01-03:00"},
      {Time::Unix(kLeapDayUnix).In(-14 * 3600), "2024-02-28T23:45:01-14:00",
       "2024-02-28T23:45:01-14:00"},
      // Seconds of the offset cannot be written and are dropped.
      {Time::Unix(0).In(3661), "1970-01-01T01:01:01+01:01", "1970-01-01T01:01:01+01:01"},
      {Time::Unix(0).In(-30), "1969-12-31T23:59:30+00:00", "1969-12-31T23:59:30+00:00"},
      {Time::Unix(253402300799, 999999999), "9999-12-31T23:59:59.999999999Z",
       "9999-12-31T23:59:59Z"},
      // Outside the four-digit years, as Go writes them.
      {Time::Unix(253402300800), "10000-01-01T00:00:00Z", "10000-01-01T00:00:00Z"},
      {Time().Add(-1ns), "0000-12-31T23:59:59.999999999Z", "0000-12-31T23:59:59Z"},
      {Time::FromCivil({0, 1, 1, 0, 0, 0, 0}).Add(-1ns), "-0001-12-31T23:59:59.999999999Z",
       "-0001-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.Format3339Nano(), c.nano);
    EXPECT_EQ(c.t.Format3339(), c.whole);
  }
}

TEST(TimeFormat, StrictFormRefusesWhatRfc3339CannotHold) {
  struct Case {
    Time t;
    const char* error;  // nullptr: formats
  };
  // The rows sit on both sides of each limit. The first nanosecond of year 0 formats and the one
  // before it is refused; 23:59 passes with either sign and 24:00 fails with either sign. One
  // second before year -998 is in year -999.
  const Case cases[] = {
      {Time(), nullptr},
      {Time::FromCivil({0, 1, 1, 0, 0, 0, 0}), nullptr},
      {Time::FromCivil({9999, 12, 31, 23, 59, 59, 999999999}), nullptr},
      {Time::Unix(kLeapDayUnix).In(23 * 3600 + 59 * 60), nullptr},
      {Time::Unix(kLeapDayUnix).In(-(23 * 3600 + 59 * 60)), nullptr},
      {Time::FromCivil({10000, 1, 1, 0, 0, 0, 0}), "year outside of range [0,9999]"},
      {Time::FromCivil({-998, 1, 1, 0, 0, 0, 0}).Add(-1s), "year outside of range [0,9999]"},
      {Time::FromCivil({0, 1, 1, 0, 0, 0, 0}).Add(-1ns), "year outside of range [0,9999]"},
      {Time::FromCivil({2020, 1, 1, 0, 0, 0, 0}, 24 * 3600),
       "timezone hour outside of range [0,23]"},
      {Time::FromCivil({2020, 1, 1, 0, 0, 0, 0}, -24 * 3600),
       "timezone hour outside of range [0,23]"},
      {Time::FromCivil({2020, 1, 1, 0, 0, 0, 0}, 123 * 3600),
       "timezone hour outside of range [0,23]"},
  };
  for (const Case& c : cases) {
    const Result<std::string> text = c.t.Format3339NanoStrict();
    if (c.error == nullptr) {
      // ASSERT rather than EXPECT, since the next line dereferences the Result. A failed ASSERT
      // leaves the whole test, so later rows are not run.
      ASSERT_TRUE(text) << c.t.Format3339Nano() << ": " << text.error().message();
      // The strict form may differ from Format3339Nano only in what it refuses, not in the text it
      // writes.
      EXPECT_EQ(*text, c.t.Format3339Nano());
    } else {
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error().message(), c.error) << c.t.Format3339Nano();
    }
  }
}

// Only texts already in the shape Format3339Nano writes can come back unchanged: no trailing zeros
// in the fraction, and Z for a zero offset. Other accepted spellings need a separate expected
// text, as in the lenient table below.
TEST(TimeParse, GivesBackTheSameTextAndKeepsTheOffset) {
  // The +24:00 row parses and formats here, although Format3339NanoStrict refuses a 24-hour
  // offset. A text that parses is therefore not always one the strict form can write.
  const char* cases[] = {
      "0001-01-01T00:00:00Z",
      "2024-02-29T13:45:01Z",
      "2024-02-29T19:15:01.5+05:30",
      "2024-02-28T23:45:01.000000001-14:00",
      "1969-12-31T23:59:59.999999999-08:00",
      "2000-02-29T00:00:00.1Z",
      "0000-02-29T12:00:00Z",  // year 0 is a leap year
      "9999-12-31T23:59:59.999999999Z",
      "2024-06-01T00:00:00+24:00",  // Go lets a 24-hour offset through
  };
  for (const char* text : cases) {
    const Result<Time> t = Time::Parse3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().message();
    EXPECT_EQ(t->Format3339Nano(), text);
  }
}

TEST(TimeParse, ReadsTheInstantAndTheOffset) {
  const Result<Time> east = Time::Parse3339("2024-02-29T19:15:01.5+05:30");
  ASSERT_TRUE(east);
  EXPECT_EQ(east->Offset(), 19800);
  // UTC() comes first because == also compares offsets. 19:15:01.5 less 5 h 30 min is 13:45:01.5.
  EXPECT_EQ(east->UTC(), Time::Unix(kLeapDayUnix, 500000000));
  EXPECT_EQ(east->UTC().Format3339Nano(), "2024-02-29T13:45:01.5Z");

  const Result<Time> west = Time::Parse3339("2024-02-29T10:45:01-03:00");
  ASSERT_TRUE(west);
  EXPECT_EQ(west->Offset(), -3 * 3600);
  EXPECT_TRUE(west->Equal(Time::Unix(kLeapDayUnix)));

  const Result<Time> zero = Time::Parse3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
  EXPECT_EQ(*zero, Time());
}

TEST(TimeParse, AcceptsGosLenientForms) {
  struct Case {
    const char* in;
    const char* formatted;
  };
  // A zero offset with either sign becomes Z. Fraction digits past the ninth are cut, not rounded,
  // so a longer run of nines leaves the second at 01. An offset minute of 60 carries: 23 h plus 60
  // min is 86400 s, written +24:00.
  const Case cases[] = {
      {"2024-02-29T13:45:01+00:00", "2024-02-29T13:45:01Z"},
      {"2024-02-29T13:45:01-00:00", "2024-02-29T13:45:01Z"},
      {"2024-02-29T13:45:01,25Z", "2024-02-29T13:45:01.25Z"},
      {"2024-02-29T13:45:01.000Z", "2024-02-29T13:45:01Z"},
      {"2024-02-29T13:45:01.1234567891Z", "2024-02-29T13:45:01.123456789Z"},
      {"2024-02-29T13:45:01.99999999999999Z", "2024-02-29T13:45:01.999999999Z"},
      {"2024-02-29T3:45:01Z", "2024-02-29T03:45:01Z"},
      {"2024-02-29T13:45:01+23:60", "2024-02-29T13:45:01+24:00"},
  };
  for (const Case& c : cases) {
    const Result<Time> t = Time::Parse3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->Format3339Nano(), c.formatted) << c.in;
  }
}

// Messages are compared whole, so wording and quoting are part of what is fixed here. The offset
// limits lie one past what the tables above accept: +25:00 and +01:61 fail, while +24:00 and
// +23:60 are read.
TEST(TimeParse, ErrorsSayWhatWasWrong) {
  struct Case {
    const char* in;
    const char* error;
  };
  // The quoted rest begins at the element that failed: in 2024/01/01 the year has been read, so it
  // starts at the slash. A bad zone is quoted from its sign, not from the bad character. A point
  // with no digit after it is not a fraction and is left for the zone. Expected texts are raw
  // strings, so \x0a in the last row is four characters, while the input holds a real newline.
  const Case cases[] = {
      // Not the expected element.
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"20a4-01-01T00:00:00Z",
       R"(parsing time "20a4-01-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "20a4-01-01T00:00:00Z" as "2006")"},
      {"+024-01-01T00:00:00Z",
       R"(parsing time "+024-01-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "+024-01-01T00:00:00Z" as "2006")"},
      {"2024/01/01T00:00:00Z",
       R"(parsing time "2024/01/01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "/01/01T00:00:00Z" as "-")"},
      {"2024-1-01T00:00:00Z",
       R"(parsing time "2024-1-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-01T00:00:00Z" as "01")"},
      {"2024-01-1T00:00:00Z",
       R"(parsing time "2024-01-1T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1T00:00:00Z" as "02")"},
      {"2024-01-01 00:00:00Z",
       R"(parsing time "2024-01-01 00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 00:00:00Z" as "T")"},
      {"2024-01-01t00:00:00Z",
       R"(parsing time "2024-01-01t00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "t00:00:00Z" as "T")"},
      {"2024-01-01Txx:00:00Z",
       R"(parsing time "2024-01-01Txx:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "xx:00:00Z" as "15")"},
      {"2024-01-01T00:0:00Z",
       R"(parsing time "2024-01-01T00:0:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "0:00Z" as "04")"},
      {"2024-01-01T00:00Z",
       R"(parsing time "2024-01-01T00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "Z" as ":")"},
      {"2024-01-01T00:00:0Z",
       R"(parsing time "2024-01-01T00:00:0Z" as "2006-01-02T15:04:05Z07:00": cannot parse "0Z" as "05")"},
      // The zone.
      {"2024-01-01T00:00:00",
       R"(parsing time "2024-01-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-01-01T00:00:00z",
       R"(parsing time "2024-01-01T00:00:00z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
      {"2024-01-01T00:00:00.Z",
       R"(parsing time "2024-01-01T00:00:00.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2024-01-01T00:00:00+0100",
       R"(parsing time "2024-01-01T00:00:00+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
      {"2024-01-01T00:00:00+01-00",
       R"(parsing time "2024-01-01T00:00:00+01-00" as "2006-01-02T15:04:05Z07:00": cannot parse "+01-00" as "Z07:00")"},
      {"2024-01-01T00:00:00*01:00",
       R"(parsing time "2024-01-01T00:00:00*01:00" as "2006-01-02T15:04:05Z07:00": cannot parse "*01:00" as "Z07:00")"},
      {"2024-01-01T00:00:00+0a:00",
       R"(parsing time "2024-01-01T00:00:00+0a:00" as "2006-01-02T15:04:05Z07:00": cannot parse "+0a:00" as "Z07:00")"},
      // Fields out of range.
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2024-00-01T00:00:00Z", R"(parsing time "2024-00-01T00:00:00Z": month out of range)"},
      {"2024-01-01T24:00:00Z", R"(parsing time "2024-01-01T24:00:00Z": hour out of range)"},
      {"2024-01-01T00:60:00Z", R"(parsing time "2024-01-01T00:60:00Z": minute out of range)"},
      {"2024-01-01T00:00:60Z", R"(parsing time "2024-01-01T00:00:60Z": second out of range)"},
      {"2024-01-01T00:00:00+25:00",
       R"(parsing time "2024-01-01T00:00:00+25:00": time zone offset hour out of range)"},
      {"2024-01-01T00:00:00+01:61",
       R"(parsing time "2024-01-01T00:00:00+01:61": time zone offset minute out of range)"},
      {"2024-01-00T00:00:00Z", R"(parsing time "2024-01-00T00:00:00Z": day out of range)"},
      {"2024-04-31T00:00:00Z", R"(parsing time "2024-04-31T00:00:00Z": day out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"1900-02-29T00:00:00Z", R"(parsing time "1900-02-29T00:00:00Z": day out of range)"},
      {"2100-02-29T00:00:00Z", R"(parsing time "2100-02-29T00:00:00Z": day out of range)"},
      // Extra text, quoted the way Go quotes it.
      {"2024-01-01T00:00:00Z extra",
       R"(parsing time "2024-01-01T00:00:00Z extra": extra text: " extra")"},
      {"2024-01-01T00:00:00+01:00x",
       R"(parsing time "2024-01-01T00:00:00+01:00x": extra text: "x")"},
      {"2024-01-01T00:00:00Z\"\xc3\xa9\n",
       R"(parsing time "2024-01-01T00:00:00Z\"\xc3\xa9\x0a": extra text: "\"\xc3\xa9\x0a")"},
  };
  for (const Case& c : cases) {
    const Result<Time> t = Time::Parse3339(c.in);
    // The value is formatted only when the assertion fails, which is when the Result does hold a
    // Time.
    ASSERT_FALSE(t) << c.in << " parsed as " << t->Format3339Nano();
    EXPECT_EQ(t.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vls::base
