/*
 * Checks the JSON encoder by comparing its output, byte for byte, with literal expected text. The
 * records and enums declared first are fixtures: their DescribeJson functions give the encoder
 * names, order and omit options, and their shapes steer it into different branches of the codecs.
 * Most tests go through Compact, which turns a value into text and reports a failed encode; those
 * that expect an error call Marshal directly, and those about appending or settings drive an
 * Encoder that writes into a string. Expected members follow the order in DescribeJson, so
 * reordering a description changes the expected text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"

namespace vls::base::json {
namespace {

// kUnnamed is left out of the table below, so encoding it has no name to find and fails. kNone has
// underlying value 0, which makes it empty for omit-empty, yet its name "" is still a valid one to
// write.
enum class Shade { kNone, kLight, kDark, kUnnamed };
constexpr auto DescribeJson(Tag<Shade>) {
  return Enum<Shade>("Shade",
                     {{Shade::kNone, ""}, {Shade::kLight, "LIGHT"}, {Shade::kDark, "DARK"}});
}

// Has no DescribeJson, so it is written as its underlying integer: kHigh gives 2.
enum class Level : int { kLow = 0, kHigh = 2 };

// With neither == nor IsZero(), its zero check falls back to comparing JSON text with that of
// Point{}. Adding an operator== would move it to another branch and leave the text comparison
// untested.
struct Point {
  int x = 0;
  int y = 0;
};
constexpr auto DescribeJson(Tag<Point>) {
  return Record<Point>("Point", Member("x", &Point::x), Member("y", &Point::y));
}

struct Everything {
  bool flag = false;
  int count = 0;
  double ratio = 0;
  std::string name;
  std::vector<int> list;
  std::map<std::string, int> table;
  std::optional<std::string> maybe;
  Presence<int> presence;
  Bytes data;
  Duration wait{};
  boost::json::value raw;
  Shade shade = Shade::kNone;
  Level level = Level::kLow;
  Time at;
  Point point;
};

// Every member listed twice would be too long: one record with omit-empty, one with omit-zero.
constexpr auto DescribeJson(Tag<Everything>) {
  return Record<Everything>(
      "Everything", Member("flag", &Everything::flag, kOmitEmpty),
      Member("count", &Everything::count, kOmitEmpty),
      Member("ratio", &Everything::ratio, kOmitEmpty),
      Member("name", &Everything::name, kOmitEmpty), Member("list", &Everything::list, kOmitEmpty),
      Member("table", &Everything::table, kOmitEmpty),
      Member("maybe", &Everything::maybe, kOmitEmpty),
      Member("presence", &Everything::presence, kOmitEmpty),
      Member("data", &Everything::data, kOmitEmpty), Member("wait", &Everything::wait, kOmitEmpty),
      Member("raw", &Everything::raw, kOmitEmpty), Member("shade", &Everything::shade, kOmitEmpty),
      Member("level", &Everything::level, kOmitEmpty), Member("at", &Everything::at, kOmitEmpty),
      Member("point", &Everything::point, kOmitEmpty));
}

// A record whose default is not all zeroes, compared with ==.
struct Window {
  int width = 800;
  // Its presence selects the == branch of the zero check. Against the default 800, a width of 0
  // counts as a value and is written.
  bool operator==(const Window&) const = default;
};
constexpr auto DescribeJson(Tag<Window>) {
  return Record<Window>("Window", Member("width", &Window::width));
}

// A record that says itself when it is zero.
struct Span {
  int from = 0;
  int to = 0;
  // Takes precedence over any comparison with the default: {3, 3} is zero although it differs from
  // Span{}.
  bool IsZero() const { return from == to; }
};
constexpr auto DescribeJson(Tag<Span>) {
  return Record<Span>("Span", Member("from", &Span::from), Member("to", &Span::to));
}

// Its members reach the zero check by different routes: own IsZero(), ==, JSON text, and the
// codecs of Time and double. maybe_at uses omit-empty instead, so that an optional holding the
// zero Time is still written.
struct Zeroes {
  Time at;
  Point point;  // no ==: compared by its JSON text
  std::optional<Time> maybe_at;
  double ratio = 0;
  Window window;
  Span span;
};
constexpr auto DescribeJson(Tag<Zeroes>) {
  return Record<Zeroes>(
      "Zeroes", Member("at", &Zeroes::at, kOmitZero), Member("point", &Zeroes::point, kOmitZero),
      Member("maybe_at", &Zeroes::maybe_at, kOmitEmpty), Member("ratio", &Zeroes::ratio, kOmitZero),
      Member("window", &Zeroes::window, kOmitZero), Member("span", &Zeroes::span, kOmitZero));
}

std::string Compact(const auto& v) {
  Result<std::string> text = Marshal(v);
  // The error is read only when the check fails, since the streamed part is not evaluated on
  // success. The check is non-fatal, so the caller goes on with "" and its own comparison normally
  // fails too.
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

TEST(JsonEncode, StringEscaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain é 日本 😀", "\"plain é 日本 😀\""},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe6\x97", R"("cut \ufffd\ufffd")"},  // truncated sequence
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"kept \xef\xbf\xbd", "\"kept \xef\xbf\xbd\""},  // a real U+FFFD stays raw
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compact(c.in), c.want) << c.in;
  }
}

TEST(JsonEncode, HtmlEscapingCanBeTurnedOff) {
  std::string out;
  Encoder enc(out);
  // Affects <, > and & alone: U+2028 and control characters are still escaped.
  enc.SetEscapeHTML(false);
  // Encode returns something that tests true on failure, so ASSERT_FALSE means success.
  ASSERT_FALSE(enc.Encode(std::string("<b>&\u2028\x01")));
  EXPECT_EQ(out, "\"<b>&\\u2028\\u0001\"\n");
}

TEST(JsonEncode, Floats) {
  struct Case {
    double in;
    std::string want;
  };
  // Digits are the shortest that read back as the same double. Plain notation covers magnitudes
  // from 1e-6 up to but not including 1e21; outside that range an exponent is used, without a
  // leading zero (1e-7, not 1e-07).
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {123456789e12, "123456789000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compact(c.in), c.want) << c.want;
  }
  // A float gets the shortest digits for a float; widened to double first, 0.1f would print as
  // 0.10000000149011612. 16777217 is 2^24 + 1, which a float cannot hold, so it is already
  // 16777216 before encoding.
  EXPECT_EQ(Compact(0.1f), "0.1");
  EXPECT_EQ(Compact(1e-7f), "1e-7");
  EXPECT_EQ(Compact(std::numeric_limits<float>::max()), "3.4028235e+38");
  EXPECT_EQ(Compact(16777217.0f), "16777216");
}

TEST(JsonEncode, NonFiniteFloatsFail) {
  EXPECT_EQ(Marshal(std::nan("")).error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(Marshal(std::vector<double>{1, -HUGE_VAL}).error().message(),
            "json: unsupported value: -Inf");
  // A failed Encode must leave earlier content alone and add no partial text, even though the bad
  // number sits behind an opening bracket.
  std::string out = "kept";
  Encoder enc(out);
  EXPECT_TRUE(enc.Encode(std::vector<double>{HUGE_VAL}));
  EXPECT_EQ(out, "kept");
}

TEST(JsonEncode, Integers) {
  // Eight-bit integers must come out as numbers, not characters.
  EXPECT_EQ(Compact(std::numeric_limits<std::int8_t>::min()), "-128");
  EXPECT_EQ(Compact(std::numeric_limits<std::uint8_t>::max()), "255");
  EXPECT_EQ(Compact(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Compact(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // A Duration is written as a count of nanoseconds: 1500 ms is 1500000000.
  EXPECT_EQ(Compact(Duration(1500ms)), "1500000000");
  EXPECT_EQ(Compact(Level::kHigh), "2");
}

TEST(JsonEncode, OmitEmptyLeavesOutEmptyValuesButNeverRecordsOrTimes) {
  // The two survivors are a Time and a record, which omit-empty keeps even when they hold their
  // defaults.
  EXPECT_EQ(Compact(Everything{}), R"({"at":"0001-01-01T00:00:00Z","point":{"x":0,"y":0}})");

  Everything full;
  full.flag = true;
  full.count = -3;
  full.ratio = 0.5;
  full.name = "n";
  full.list = {1, 2};
  full.table = {{"k", 1}};
  // An optional that holds "" is not empty: emptiness looks at whether there is a value, not at
  // the value.
  full.maybe = "";
  // Present but null is written as null, whereas an absent Presence is left out.
  full.presence.present = true;
  full.presence.is_null = true;
  full.data = {0xff};
  full.wait = 2ns;
  full.raw = boost::json::array{1, "x"};
  full.shade = Shade::kDark;
  full.level = Level::kHigh;
  full.at = Time::Unix(0);
  full.point = {1, 2};
  EXPECT_EQ(Compact(full),
            R"({"flag":true,"count":-3,"ratio":0.5,"name":"n","list":[1,2],"table":{"k":1},)"
            R"("maybe":"","presence":null,"data":"/w==","wait":2,"raw":[1,"x"],"shade":"DARK",)"
            R"("level":2,"at":"1970-01-01T00:00:00Z","point":{"x":1,"y":2}})");
}

TEST(JsonEncode, OmitZero) {
  struct Case {
    Zeroes in;
    std::string want;
  };
  // Window {0} is written because its default is 800, and point {0, 1} because its text differs
  // from that of Point{}. The last case shows the zero Time kept inside an engaged optional.
  const Case cases[] = {
      {Zeroes{}, "{}"},
      {Zeroes{.ratio = -0.0}, R"({"ratio":-0})"},  // -0 is not zero for omit-zero
      {Zeroes{.point = {0, 1}}, R"({"point":{"x":0,"y":1}})"},
      {Zeroes{.window = {0}}, R"({"window":{"width":0}})"},
      {Zeroes{.span = {3, 3}}, "{}"},
      {Zeroes{.span = {3, 4}}, R"({"span":{"from":3,"to":4}})"},
      {Zeroes{.at = Time::Unix(1, 5), .maybe_at = Time()},
       R"({"at":"1970-01-01T00:00:01.000000005Z","maybe_at":"0001-01-01T00:00:00Z"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compact(c.in), c.want);
  }
}

TEST(JsonEncode, Times) {
  EXPECT_EQ(Compact(Time()), R"("0001-01-01T00:00:00Z")");
  // Trailing zeros of the fraction are dropped: 120000000 ns becomes .12.
  EXPECT_EQ(Compact(Time::Unix(1721044800, 120000000)), R"("2024-07-15T12:00:00.12Z")");
  // The offset is in seconds, so 2 * 3600 shows 12:00 UTC as 14:00+02:00, the same instant.
  EXPECT_EQ(Compact(Time::Unix(1721044800, 1).In(2 * 3600)),
            R"("2024-07-15T14:00:00.000000001+02:00")");
  // One year past the last that fits four digits, so encoding must fail rather than write five.
  const Time far = Time::FromCivil({10000, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(Marshal(far).error().message(),
            "json: unsupported time: year outside of range [0,9999]");
}

TEST(JsonEncode, BytesAsBase64) {
  EXPECT_EQ(Compact(Bytes{}), R"("")");
  EXPECT_EQ(Compact(Bytes{1}), R"("AQ==")");
  EXPECT_EQ(Compact(Bytes{1, 2}), R"("AQI=")");
  EXPECT_EQ(Compact(Bytes{1, 2, 3}), R"("AQID")");
  // The first three bytes split into the six-bit values 62, 63, 62, 63, which shows the standard
  // alphabet with + and /. The fourth byte is left over and forces the == padding.
  EXPECT_EQ(Compact(Bytes{0xfb, 0xff, 0xbf, 0x00}), R"("+/+/AA==")");
  EXPECT_EQ(Compact(std::optional<Bytes>()), "null");
}

TEST(JsonEncode, ContainersAndRawValues) {
  // Map keys in byte order, whatever the insertion order.
  const std::map<std::string, int> m = {{"b", 1}, {"a", 2}, {"B", 3}, {"é", 4}, {"aa", 5}};
  // "B" (0x42) sorts before "a" (0x61), "a" before its extension "aa", and "é" last because its
  // first UTF-8 byte is 0xc3.
  EXPECT_EQ(Compact(m), R"({"B":3,"a":2,"aa":5,"b":1,"é":4})");
  EXPECT_EQ(Compact(std::vector<std::string>{}), "[]");
  // An empty optional is null, unlike the empty vector above, which is [].
  EXPECT_EQ(Compact(std::optional<std::vector<int>>()), "null");
  EXPECT_EQ(Compact(std::vector<bool>{true, false}), "[true,false]");
  EXPECT_EQ(Compact(std::map<std::string, std::vector<int>>{}), "{}");

  // A raw value keeps its member order and gets this layer's escaping and numbers.
  boost::json::value raw = {{"z", 1}, {"a", "<&>"}, {"n", 1e21}, {"u", 18446744073709551615ull}};
  // z stays ahead of a here, where a std::map would sort them. The last number exceeds the int64
  // range and must keep its exact unsigned digits.
  EXPECT_EQ(Compact(raw), R"({"z":1,"a":"\u003c\u0026\u003e","n":1e+21,"u":18446744073709551615})");
  EXPECT_EQ(Compact(boost::json::value()), "null");
}

TEST(JsonEncode, EnumsAndPresence) {
  EXPECT_EQ(Compact(std::vector<Shade>{Shade::kLight, Shade::kNone}), R"(["LIGHT",""])");
  // The message combines the described type name with the underlying value, 3 for kUnnamed.
  EXPECT_EQ(Marshal(Shade::kUnnamed).error().message(), "json: unsupported value: Shade(3)");
  // Outside a record there is no member to leave out, so an absent Presence becomes null.
  EXPECT_EQ(Compact(Presence<int>{}), "null");
  EXPECT_EQ(Compact(Presence<int>{true, false, 7}), "7");
}

TEST(JsonEncode, Indentation) {
  struct Case {
    std::string prefix;
    std::string indent;
    std::string want;
  };
  // Nests containers three deep and includes an empty array and an empty object, which must stay
  // on one line as [] and {}.
  const boost::json::value v = {{"a", 1},
                                {"b", boost::json::array{1, boost::json::array{}, 2}},
                                {"c", boost::json::object{}},
                                {"d", boost::json::object{{"e", boost::json::array{true}}}}};
  // Every line after the first starts with the prefix, followed by one indent per level: at depth
  // two, "> " and a tab give "> \t\t1". The first line has no prefix, so the caller has to supply
  // it.
  const Case cases[] = {
      {"", "  ",
       "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    [],\n    2\n  ],\n  \"c\": {},\n  \"d\": {\n"
       "    \"e\": [\n      true\n    ]\n  }\n}"},
      {"> ", "\t",
       "{\n> \t\"a\": 1,\n> \t\"b\": [\n> \t\t1,\n> \t\t[],\n> \t\t2\n> \t],\n> \t\"c\": {},\n"
       "> \t\"d\": {\n> \t\t\"e\": [\n> \t\t\ttrue\n> \t\t]\n> \t}\n> }"},
      // MarshalIndent breaks lines even with nothing to indent with, as Go.
      {"", "",
       "{\n\"a\": 1,\n\"b\": [\n1,\n[],\n2\n],\n\"c\": {},\n\"d\": {\n\"e\": [\ntrue\n]\n}\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarshalIndent(v, c.prefix, c.indent).value(), c.want);
  }
  EXPECT_EQ(MarshalIndent(std::vector<int>{}, "", "  ").value(), "[]");
  // A scalar has no line breaks, so the prefix does not appear at all.
  EXPECT_EQ(MarshalIndent(42, ">", "  ").value(), "42");
}

TEST(JsonEncode, EncoderAppendsLineBreaks) {
  std::string out;
  Encoder enc(out);
  // Successive calls append to the same string, and each value is ended by a line break, which
  // Marshal does not add.
  ASSERT_FALSE(enc.Encode(Point{1, 2}));
  ASSERT_FALSE(enc.Encode(std::string("x")));
  EXPECT_EQ(out, "{\"x\":1,\"y\":2}\n\"x\"\n");

  // The encoder keeps writing into this same string, so clearing it is enough to start over.
  // SetIndent then applies to the calls that follow.
  out.clear();
  enc.SetIndent("", "  ");
  ASSERT_FALSE(enc.Encode(Point{1, 2}));
  EXPECT_EQ(out, "{\n  \"x\": 1,\n  \"y\": 2\n}\n");
}

}  // namespace
}  // namespace vls::base::json
