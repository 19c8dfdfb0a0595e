/*
 * Exercises decoding of JSON text into C++ records, with Outer as the main target. Its
 * DescribeJson overload ties JSON names to struct members, and Unmarshal fills an existing object,
 * so what the object held beforehand is part of many expectations. DecodeOuter and DecodeError
 * both start from Preset and differ in what they return: the filled record or the error text. The
 * remaining tests decode into plain numbers, strings, bytes and small records, or call Parse,
 * Valid and Decode directly. Error texts are compared word for word, so a change of wording or
 * byte offset in the decoder shows up here.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <charconv>
#include <limits>
#include <random>

#include "base/json.hpp"

namespace vls::base::json {
namespace {

enum class Shade { kNone, kLight, kDark };
// kNone has no name in this table. Decoding starts from kLight in Preset, so a shade that was left
// alone can be told from one that was reset.
constexpr auto DescribeJson(Tag<Shade>) {
  return Enum<Shade>("Shade", {{Shade::kLight, "LIGHT"}, {Shade::kDark, "DARK"}});
}

struct Inner {
  int x = 0;
  std::string label;
};
constexpr auto DescribeJson(Tag<Inner>) {
  return Record<Inner>("Inner", Member("x", &Inner::x), Member("label", &Inner::label));
}

struct Outer {
  std::string agent_id;
  std::string Agent_ID;  // only an exact match reaches it: exact names win over folded ones
  std::string kelvin;
  int count = 0;
  Inner inner;
  std::vector<Inner> items;
  std::map<std::string, int> table;
  std::optional<int> maybe;
  Presence<std::string> presence;
  boost::json::value raw;
  Time at;
  Duration wait{};
  Bytes data;
  Shade shade = Shade::kNone;
};
constexpr auto DescribeJson(Tag<Outer>) {
  return Record<Outer>(
      "Outer", Member("agent_id", &Outer::agent_id), Member("Agent_ID", &Outer::Agent_ID),
      Member("kelvin", &Outer::kelvin), Member("count", &Outer::count),
      Member("inner", &Outer::inner), Member("items", &Outer::items),
      Member("table", &Outer::table), Member("maybe", &Outer::maybe),
      Member("presence", &Outer::presence), Member("raw", &Outer::raw), Member("at", &Outer::at),
      Member("wait", &Outer::wait), Member("data", &Outer::data), Member("shade", &Outer::shade));
}

// An Outer with every member preset, to see what decoding leaves alone.
Outer Preset() {
  // Agent_ID, kelvin and presence are left at their defaults. The name test relies on that when it
  // expects "" for a member the text did not reach, and the null test when it expects presence to
  // be absent.
  Outer o;
  o.agent_id = "preset";
  o.count = 7;
  o.inner = {1, "one"};
  o.items = {{2, "two"}};
  o.table = {{"old", 1}};
  o.maybe = 5;
  o.raw = "preset";
  o.at = Time::Unix(100);
  o.wait = 3s;
  o.data = {9};
  o.shade = Shade::kLight;
  return o;
}

// Unmarshal merges into the preset record, so a result mixes preset and decoded values. The check
// is EXPECT and not ASSERT because gtest's fatal assertions need a function that returns void;
// after a failure the caller still gets the record.
Outer DecodeOuter(std::string_view text, const DecodeOptions& options = {}) {
  Outer o = Preset();
  const Error err = Unmarshal(text, o, options);
  EXPECT_FALSE(err) << text << ": " << err.message();
  return o;
}

// The partly filled record is dropped here. A test that also cares what was filled before or after
// an error has to call Unmarshal itself.
std::string DecodeError(std::string_view text, const DecodeOptions& options = {}) {
  Outer o = Preset();
  return Unmarshal(text, o, options).message();
}

TEST(JsonDecode, MemberNamesMatchExactlyThenWithoutCase) {
  struct Case {
    std::string text;
    std::string agent_id;
    std::string Agent_ID;
    std::string kelvin;
  };
  // AGENT_ID folds to both agent_id and Agent_ID, so the order of the Member entries in
  // DescribeJson decides, and swapping those two would change the second row. The Kelvin literal
  // is split after \xaa because the e that follows is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {R"({"agent_id":"a"})", "a", "", ""},
      {R"({"AGENT_ID":"a"})", "a", "", ""},  // folded: the first member that folds the same
      {R"({"Agent_ID":"b"})", "preset", "b", ""},
      {R"({"agent_id":"a","AGENT_id":"c"})", "c", "", ""},  // the last one wins
      {R"({"KELVIN":"k"})", "preset", "", "k"},
      {"{\"\xe2\x84\xaa"
       "elvin\":\"k\"}",
       "preset", "", "k"},  // Kelvin sign U+212A
      {"{\"agent_id\":\"a\",\"agent_id\":\"d\"}", "d", "", ""},
  };
  for (const Case& c : cases) {
    const Outer o = DecodeOuter(c.text);
    // All three members are compared in each row, so a value that landed in the wrong neighbour is
    // caught as well as one that went missing.
    EXPECT_EQ(o.agent_id, c.agent_id) << c.text;
    EXPECT_EQ(o.Agent_ID, c.Agent_ID) << c.text;
    EXPECT_EQ(o.kelvin, c.kelvin) << c.text;
  }
}

struct Letters {
  int s = 0;
  int k = 0;
};
constexpr auto DescribeJson(Tag<Letters>) {
  return Record<Letters>("Letters", Member("s", &Letters::s), Member("k", &Letters::k));
}

// The long s (U+017F) folds to "S", the Kelvin sign (U+212A) to "K".
TEST(JsonDecode, UnicodeSimpleFolding) {
  // The bytes c5 bf are U+017F and e2 84 aa are U+212A in UTF-8. Lowering ASCII letters alone
  // would match neither name.
  const Result<Letters> l = Unmarshal<Letters>("{\"\xc5\xbf\":1,\"\xe2\x84\xaa\":2}");
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->s, 1);
  EXPECT_EQ(l->k, 2);
}

TEST(JsonDecode, UnknownMembersIgnoredOrRefused) {
  // The unknown member holds a nested array and object, which must be skipped as a whole for
  // count, standing after it, to be read.
  EXPECT_EQ(DecodeOuter(R"({"other":[1,{"x":2}],"count":1})").count, 1);

  const DecodeOptions strict{.disallow_unknown_fields = true};
  EXPECT_EQ(DecodeError(R"({"count":1,"other":2})", strict), R"(json: unknown field "other")");
  // Strictness reaches into nested records. The \n in the text is a JSON escape, so the key holds
  // a real line break, and the message quotes it again as \n.
  EXPECT_EQ(DecodeError(R"({"inner":{"x":1,"y\n":2}})", strict), R"(json: unknown field "y\n")");
  // Maps take any key, strict or not; folded names are not unknown.
  const Outer o = DecodeOuter(R"({"table":{"any":2},"COUNT":3})", strict);
  EXPECT_EQ(o.table.at("any"), 2);
  EXPECT_EQ(o.count, 3);

  // The unknown member comes before count on purpose: the error must be noted without ending the
  // decoding, so count still goes from 7 to 4.
  Outer partial = Preset();
  const Error err = Unmarshal(R"({"other":1,"count":4})", partial, strict);
  EXPECT_NE(As<UnknownFieldError>(err), nullptr);
  EXPECT_EQ(partial.count, 4);  // the rest is still filled, as Go does
}

TEST(JsonDecode, NullAndAbsentMembers) {
  // Absence and null are different inputs. With {} nothing is touched, and Presence is the type
  // that lets a caller see the difference: present is false here, while an explicit null below
  // sets both present and is_null.
  const Outer untouched = DecodeOuter("{}");
  EXPECT_EQ(untouched.agent_id, "preset");
  EXPECT_EQ(untouched.maybe, 5);
  EXPECT_FALSE(untouched.presence.present);
  EXPECT_EQ(untouched.raw, boost::json::value("preset"));

  const Outer nulls = DecodeOuter(
      R"({"agent_id":null,"count":null,"inner":null,"at":null,"wait":null,"shade":null,)"
      R"("items":null,"table":null,"maybe":null,"presence":null,"raw":null,"data":null})");
  // Plain members keep their values...
  EXPECT_EQ(nulls.agent_id, "preset");
  EXPECT_EQ(nulls.count, 7);
  EXPECT_EQ(nulls.inner.label, "one");
  EXPECT_EQ(nulls.at, Time::Unix(100));
  EXPECT_EQ(nulls.wait, 3s);
  EXPECT_EQ(nulls.shade, Shade::kLight);
  // ...Go's nil-able ones are reset, and the generic value and Presence show the null.
  EXPECT_TRUE(nulls.items.empty());
  EXPECT_TRUE(nulls.table.empty());
  EXPECT_FALSE(nulls.maybe.has_value());
  EXPECT_TRUE(nulls.presence.present);
  EXPECT_TRUE(nulls.presence.is_null);
  EXPECT_TRUE(nulls.raw.is_null());
  EXPECT_TRUE(nulls.data.empty());

  // The third state of Presence: present with a value. For the optional, 6 replaces the preset 5.
  const Outer given = DecodeOuter(R"({"presence":"p","maybe":6})");
  EXPECT_TRUE(given.presence.has_value());
  EXPECT_EQ(given.presence.value, "p");
  EXPECT_EQ(given.maybe, 6);

  // A top-level null leaves the whole record at its defaults.
  EXPECT_EQ(DecodeOuter("null").agent_id, "preset");
}

TEST(JsonDecode, NestedValuesMergeOrReplaceAsGo) {
  // Preset holds one item, {2, "two"}, and the text brings two without labels. The first keeps
  // "two" and takes x = 4; the second is new, so its label is empty. A decoder that cleared the
  // vector first would lose "two".
  const Outer o = DecodeOuter(R"({"inner":{"x":3},"items":[{"x":4},{"x":5}],"table":{"new":2}})");
  EXPECT_EQ(o.inner.x, 3);
  EXPECT_EQ(o.inner.label, "one");  // a record is filled in place
  ASSERT_EQ(o.items.size(), 2u);    // a vector takes the array's length...
  EXPECT_EQ(o.items[0].x, 4);
  EXPECT_EQ(o.items[0].label, "two");  // ...elements already there are filled in place
  EXPECT_EQ(o.items[1].label, "");
  EXPECT_EQ(DecodeOuter(R"({"items":[]})").items.size(), 0u);
  EXPECT_EQ(o.table, (std::map<std::string, int>{{"new", 2}, {"old", 1}}));  // a map gains

  // The elements of std::vector<bool> are reached through proxy objects, not bool references, so
  // filling elements in place needs its own handling. The null at index 1 keeps the old true, and
  // the vector grows from two elements to three.
  std::vector<bool> flags = {true, true};
  ASSERT_FALSE(Unmarshal("[false,null,true]", flags));
  EXPECT_EQ(flags, (std::vector<bool>{false, true, true}));  // null keeps the element
}

template <typename T>
std::string IntoError(std::string_view text) {
  // T is named by the caller and cannot be deduced from the text. The value starts zeroed and is
  // thrown away; only the message matters.
  T v{};
  return Unmarshal(text, v).message();
}

TEST(JsonDecode, IntegerRanges) {
  // These are the outermost values that still fit; the table below takes the first ones that do
  // not, such as 128 for int8 and 2^64 for uint64.
  EXPECT_EQ(Unmarshal<std::uint8_t>("255").value(), 255);
  EXPECT_EQ(Unmarshal<std::int8_t>("-128").value(), -128);
  EXPECT_EQ(Unmarshal<std::int64_t>("-9223372036854775808").value(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Unmarshal<std::uint64_t>("18446744073709551615").value(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(Unmarshal<int>("-0").value(), 0);

  struct Case {
    std::string error;
    std::string want;
  };
  // The message shows the number as parsed, not as typed: 1e2 appears as 100. 2^64 fits no 64-bit
  // integer and appears with the shortest digits of a double, 18446744073709552, padded with
  // zeros. A number written with an exponent is refused for an integer even when its value is
  // whole.
  const Case cases[] = {
      {IntoError<std::uint8_t>("300"),
       "json: cannot unmarshal number 300 into value of type uint8"},
      {IntoError<std::uint8_t>("-1"), "json: cannot unmarshal number -1 into value of type uint8"},
      {IntoError<std::int8_t>("128"), "json: cannot unmarshal number 128 into value of type int8"},
      {IntoError<int>("1.5"), "json: cannot unmarshal number 1.5 into value of type int32"},
      {IntoError<int>("1e2"), "json: cannot unmarshal number 100 into value of type int32"},
      {IntoError<std::int64_t>("9223372036854775808"),
       "json: cannot unmarshal number 9223372036854775808 into value of type int64"},
      {IntoError<std::uint64_t>("18446744073709551616"),
       "json: cannot unmarshal number 18446744073709552000 into value of type uint64"},
      {IntoError<int>(R"("1")"), "json: cannot unmarshal string into value of type int32"},
      {IntoError<Duration>("1.5"), "json: cannot unmarshal number 1.5 into value of type duration"},
      {IntoError<float>("1e39"), "json: cannot unmarshal number 1e+39 into value of type float32"},
  };
  // The decoding has already happened while the table was built, because each row may need another
  // template argument.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, c.want);
  }
}

TEST(JsonDecode, FloatsAreCorrectlyRounded) {
  // Boost's own conversion misses some of these by one unit in the last place.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Builds up to three digits, a point, up to 20 digits and an exponent from -30 to 29. That is
    // usually more digits than a double can hold, so the result depends on correct rounding, for
    // which std::from_chars is the reference.
    const std::string text = std::to_string(rng() % 1000) + "." + std::to_string(rng()) + "e" +
                             std::to_string(static_cast<int>(rng() % 60) - 30);
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_EQ(Unmarshal<double>(text).value(), want) << text;
  }
  // The two ends differ: a number too small for a double quietly becomes 0, while one too large is
  // an error. Offset 5 is the end of the five-character text.
  EXPECT_EQ(Unmarshal<double>("1e-400").value(), 0);
  EXPECT_EQ(Unmarshal<double>("7").value(), 7);
  EXPECT_EQ(Unmarshal<double>("1e400").error().message(),
            "json: number 1e400 out of range at offset 5");
}

TEST(JsonDecode, TypeMismatchesNameThePath) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A path starts with the record's name and grows by .member, [index] or .key on the way down, as
  // in Outer.items[1].label. A mismatch at the top has no path and reads "value of type". An
  // optional reports the type it holds, so maybe gives int32.
  const Case cases[] = {
      {R"({"count":"x"})", "json: cannot unmarshal string into field Outer.count of type int32"},
      {R"({"agent_id":1})",
       "json: cannot unmarshal number into field Outer.agent_id of type string"},
      {R"({"inner":{"x":true}})",
       "json: cannot unmarshal bool into field Outer.inner.x of type int32"},
      {R"({"items":[{},{"label":[]}]})",
       "json: cannot unmarshal array into field Outer.items[1].label of type string"},
      {R"({"items":{}})", "json: cannot unmarshal object into field Outer.items of type []Inner"},
      {R"({"table":{"k":"v"}})",
       "json: cannot unmarshal string into field Outer.table.k of type int32"},
      {R"({"maybe":"x"})", "json: cannot unmarshal string into field Outer.maybe of type int32"},
      {R"({"shade":"PINK"})",
       R"(json: cannot unmarshal string "PINK" into field Outer.shade of type Shade)"},
      {R"({"at":12})", "json: cannot unmarshal number into field Outer.at of type time"},
      {R"([1])", "json: cannot unmarshal array into value of type Outer"},
      // The first error is reported; later ones too are skipped.
      {R"({"count":"x","inner":1})",
       "json: cannot unmarshal string into field Outer.count of type int32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.want) << c.text;
  }

  // A type mismatch does not stop the decoding: count keeps its preset 7, yet agent_id, which
  // comes later in the text, is filled. As finds the typed error, whose parts can be read without
  // taking the message apart.
  Outer o = Preset();
  const Error err = Unmarshal(R"({"count":"x","agent_id":"filled"})", o);
  const TypeError* type_error = As<TypeError>(err);
  ASSERT_NE(type_error, nullptr);
  EXPECT_EQ(type_error->path(), "Outer.count");
  EXPECT_EQ(type_error->value(), "string");
  EXPECT_EQ(type_error->type(), "int32");
  EXPECT_EQ(o.agent_id, "filled");
  EXPECT_EQ(o.count, 7);
}

TEST(JsonDecode, Times) {
  const Outer o = DecodeOuter(R"({"at":"2024-07-15T14:00:00.000000001+02:00"})");
  // 14:00 at +02:00 is 12:00 UTC, which is 1721044800 seconds after the epoch, plus one
  // nanosecond. The offset of 7200 seconds is kept beside the instant.
  EXPECT_TRUE(o.at.Equal(Time::Unix(1721044800, 1)));
  EXPECT_EQ(o.at.Offset(), 7200);
  EXPECT_TRUE(DecodeOuter(R"({"at":"0001-01-01T00:00:00Z"})").at.IsZero());
  const std::string err = DecodeError(R"({"at":"yesterday"})");
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // parser's own wording free.
  EXPECT_EQ(err.rfind("json: field Outer.at: ", 0), 0u) << err;
}

TEST(JsonDecode, BytesFromBase64) {
  struct Case {
    std::string text;
    Bytes want;
    std::string error;
  };
  // The offsets count bytes of the decoded string. Input that ends without its padding points at
  // the start of the unfinished group (0), a missing second "=" at the end (3), and data after the
  // padding at its first byte (4). The \r\n are JSON escapes that become real line breaks, which
  // the base64 reader passes over.
  const Case cases[] = {
      {R"("")", {}, ""},
      {R"("AQ==")", {1}, ""},
      {R"("AQI=")", {1, 2}, ""},
      {R"("AQID")", {1, 2, 3}, ""},
      {R"("AQ\r\nID")", {1, 2, 3}, ""},
      {R"("+/+/AA==")", {0xfb, 0xff, 0xbf, 0}, ""},
      {R"("AQ")", {}, "illegal base64 data at input byte 0"},
      {R"("AQI")", {}, "illegal base64 data at input byte 0"},
      {R"("A===")", {}, "illegal base64 data at input byte 1"},
      {R"("AQ=")", {}, "illegal base64 data at input byte 3"},
      {R"("AQ==AQ==")", {}, "illegal base64 data at input byte 4"},
      {R"("AQ-D")", {}, "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    // The buffer starts non-empty so that the "" row proves the old content is replaced and not
    // kept or appended to.
    Bytes out = {7};
    const Error err = Unmarshal(c.text, out);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.text << ": " << err.message();
      EXPECT_EQ(out, c.want) << c.text;
    } else {
      EXPECT_EQ(err.message(), "json: " + c.error) << c.text;
    }
  }
  // Inside a record the same kind of error gains the member's path; at the top, as in the table
  // above, it has none.
  EXPECT_EQ(DecodeError(R"({"data":"!"})"),
            "json: field Outer.data: illegal base64 data at input byte 0");
}

TEST(JsonDecode, RawValuesAreKept) {
  // The keys are given as b, then a, so a container that sorts its keys would fail both this check
  // and the written text below.
  const Outer o = DecodeOuter(R"({"raw":{"b":[1,2.5,"x"],"a":null}})");
  ASSERT_TRUE(o.raw.is_object());
  EXPECT_EQ(o.raw.as_object().begin()->key(), "b");  // member order kept
  EXPECT_EQ(Marshal(o.raw).value(), R"({"b":[1,2.5,"x"],"a":null})");

  Inner inner;
  // Decode starts from a value that is already parsed, so no text and no syntax check are
  // involved.
  ASSERT_FALSE(Decode(boost::json::value{{"x", 3}}, inner));
  EXPECT_EQ(inner.x, 3);
}

TEST(JsonDecode, EnumsByName) {
  EXPECT_EQ(DecodeOuter(R"({"shade":"DARK"})").shade, Shade::kDark);
  // Enum names are compared with case, unlike member names. An unknown name is quoted in the
  // message, while a value of the wrong kind is described by its kind alone.
  EXPECT_EQ(DecodeError(R"({"shade":"dark"})"),
            R"(json: cannot unmarshal string "dark" into field Outer.shade of type Shade)");
  EXPECT_EQ(DecodeError(R"({"shade":1})"),
            "json: cannot unmarshal number into field Outer.shade of type Shade");
}

TEST(JsonDecode, InvalidUTF8BecomesReplacementCharacters) {
  // Each bad byte gives one replacement character. The literal is split before b because b is a
  // hex digit and would extend the \xfe escape.
  EXPECT_EQ(Unmarshal<std::string>("\"a\xff\xfe"
                                   "b\"")
                .value(),
            "a\uFFFD\uFFFDb");
  // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow, so they count
  // as three bad bytes. The escaped pair on the next line is legal JSON and joins into one
  // character.
  EXPECT_EQ(Unmarshal<std::string>("\"\xed\xa0\x80\"").value(), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Unmarshal<std::string>(R"("\u00e9\ud83d\ude00")").value(), "é😀");
  const Result<std::map<std::string, int>> m =
      Unmarshal<std::map<std::string, int>>("{\"k\xff\":1}");
  ASSERT_TRUE(m);
  // Map keys go through the same replacement as string values.
  EXPECT_EQ(m->begin()->first, "k\uFFFD");
}

TEST(JsonDecode, SyntaxErrorsAndTrailingData) {
  struct Case {
    std::string text;
    DecodeOptions options;
    std::string want;  // empty: accepted
  };
  const DecodeOptions first{.first_value_only = true};
  // Offsets count from 0 and name the first byte that cannot be accepted: in {"count":01} the 0 is
  // at 9 and the 1 at 10. When the text simply ends, the offset is its length. Extra data is an
  // error only without first_value_only, but even that option needs one complete value, so ""
  // still fails.
  const Case cases[] = {
      {R"({"count":1})"
       " \n\t",
       {},
       ""},
      {R"({"count":1} x)", {}, "json: extra data at offset 12"},
      {R"({"count":1}{"count":2})", {}, "json: extra data at offset 11"},
      {R"({"count":1} x)", first, ""},
      {R"({"count":1}{"count":2})", first, ""},
      {R"({"count":1}})", first, ""},
      {R"({"count" 1})", {}, "json: syntax error at offset 9"},
      {R"({"count":1)", {}, "json: incomplete JSON at offset 10"},
      {"", {}, "json: incomplete JSON at offset 0"},
      {"", first, "json: incomplete JSON at offset 0"},
      {R"({"count":01})", {}, "json: syntax error at offset 10"},
      {R"({"count":1,})", {}, "json: syntax error at offset 11"},
      {R"({"count":1} // note)", first, ""},
  };
  for (const Case& c : cases) {
    Outer o = Preset();
    const Error err = Unmarshal(c.text, o, c.options);
    EXPECT_EQ(err.message(), c.want) << c.text;
    if (c.want.empty()) {
      EXPECT_EQ(o.count, 1) << c.text;
    } else {
      // This also covers extra data after a complete object: count stays 7 although the first
      // value was sound, so the record is not touched until the whole text has been accepted.
      EXPECT_EQ(o.count, 7) << c.text;  // nothing filled on a syntax error
      EXPECT_NE(As<SyntaxError>(err), nullptr);
    }
  }
  // A number at the very end needs no delimiter; one followed by text stops there.
  EXPECT_EQ(Unmarshal<int>("12").value(), 12);
  EXPECT_EQ(Unmarshal<int>("12abc", first).value(), 12);
  EXPECT_FALSE(Unmarshal<int>("12abc").has_value());
}

TEST(JsonDecode, NestingIsLimitedTo1000Levels) {
  // Both texts are balanced, so depth is the only thing that separates them: 1,000 open arrays
  // pass and 1,001 do not.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(Valid(deep));
  const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
  EXPECT_FALSE(Valid(too_deep));
  EXPECT_FALSE(Valid("[1] x"));
}

// Sanitizers make every frame larger (AddressSanitizer's red zones around locals and its
// unoptimised build, ThreadSanitizer's bookkeeping): 1,000 levels then take about two (ASan) to
// four (TSan) times the 256 KiB, so sanitizer builds give the thread eight times as much. That
// still holds far fewer levels than the message has: a parser without the limit overflows it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VLS_JSON_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VLS_JSON_TEST_SANITIZED 1
#endif
#endif
#ifdef VLS_JSON_TEST_SANITIZED
// Eight times 256 KiB gives the thread 2 MiB.
constexpr size_t kSanitizerStackScale = 8;
#else
constexpr size_t kSanitizerStackScale = 1;
#endif

// A deeply nested message from a peer is refused without exhausting a small thread stack.
TEST(JsonDecode, DeepNestingFitsASmallThreadStack) {
  // One object around 9,990 arrays is 9,991 levels, nearly ten times the limit. The text and the
  // flag are static because pthread_create takes a plain function pointer: a lambda converts to
  // one only if it captures nothing, and static locals need no capture.
  static const std::string deep = "{\"e\":" + std::string(9990, '[') + std::string(9990, ']') + "}";
  static bool refused = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size has to be set before the thread is created, and std::thread offers no way to do
  // so, hence pthreads.
  pthread_attr_setstacksize(&attr, 256 * 1024 * kSanitizerStackScale);
  pthread_t thread;
  auto body = [](void*) -> void* {
    refused = !Parse(deep).has_value();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
  // The flag is a plain bool written by the other thread; the join is what makes it valid to read
  // below.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(refused);
}

struct Reboot {
  int delay_seconds = 0;
  std::string message;
  bool no_postpone = false;
};
constexpr auto DescribeJson(Tag<Reboot>) {
  return Record<Reboot>("Reboot", Member("delay_seconds", &Reboot::delay_seconds),
                        Member("message", &Reboot::message, kOmitEmpty),
                        Member("no_postpone", &Reboot::no_postpone, kOmitEmpty));
}

TEST(JsonDecode, StrictFirstValueDecoding) {
  // The two options together: unknown members are refused, yet text after the first value is
  // ignored.
  const DecodeOptions params{.disallow_unknown_fields = true, .first_value_only = true};
  struct Case {
    std::string text;
    int delay;
    std::string error;
  };
  // Folded names still match under the strict option, but a mere prefix such as delay does not. A
  // top-level null is accepted and leaves the defaults, and a refused number leaves delay_seconds
  // at 0.
  const Case cases[] = {
      {"{}", 0, ""},
      {R"({"DELAY_SECONDS":90} trailing [)", 90, ""},
      {"null", 0, ""},
      {R"({"delay":90})", 0, R"(json: unknown field "delay")"},
      {R"({"delay_seconds":-1.5})", 0,
       "json: cannot unmarshal number -1.5 into field Reboot.delay_seconds of type int32"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, since decoding merges and an earlier delay would otherwise show
    // through.
    Reboot r;
    const Error err = Unmarshal(c.text, r, params);
    EXPECT_EQ(err.message(), c.error) << c.text;
    EXPECT_EQ(r.delay_seconds, c.delay) << c.text;
  }
}

}  // namespace
}  // namespace vls::base::json
