// Whole records through the public entry points, the way packages use them.
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vls::base::json {
namespace {

struct Health {
  std::string version;
  std::string agent_id;
  std::string status;
  std::string detail;
  Time updated_at;
  Time connected_at;
  std::optional<Time> last_heartbeat_at;
  Time certificate_expires_at;
  int active_sessions = 0;

  // Described as a hidden friend, beside the members.
  friend constexpr auto DescribeJson(Tag<Health>) {
    return Record<Health>(
        "Health", Member("version", &Health::version),
        Member("agent_id", &Health::agent_id, kOmitEmpty), Member("status", &Health::status),
        Member("detail", &Health::detail, kOmitEmpty), Member("updated_at", &Health::updated_at),
        Member("connected_at", &Health::connected_at, kOmitZero),
        Member("last_heartbeat_at", &Health::last_heartbeat_at, kOmitEmpty),
        Member("certificate_expires_at", &Health::certificate_expires_at, kOmitZero),
        Member("active_sessions", &Health::active_sessions));
  }
};

TEST(Json, StateFileLayout) {
  Health h;
  h.version = "0.3.21";
  h.status = "connecting";
  h.updated_at = Time::Unix(1721044800, 500000000);
  Result<std::string> text = MarshalIndent(h, "", "  ");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"version\": \"0.3.21\",\n"
            "  \"status\": \"connecting\",\n"
            "  \"updated_at\": \"2024-07-15T12:00:00.5Z\",\n"
            "  \"active_sessions\": 0\n"
            "}");

  h.agent_id = "a<1>";
  h.detail = "R&D";
  h.connected_at = Time::Unix(1721044800);
  h.last_heartbeat_at = Time::Unix(1721044801);
  h.certificate_expires_at = Time::Unix(1721044802, 123456789);
  h.active_sessions = 2;
  EXPECT_EQ(Marshal(h).value(),
            R"({"version":"0.3.21","agent_id":"a\u003c1\u003e","status":"connecting",)"
            R"("detail":"R\u0026D","updated_at":"2024-07-15T12:00:00.5Z",)"
            R"("connected_at":"2024-07-15T12:00:00Z","last_heartbeat_at":"2024-07-15T12:00:01Z",)"
            R"("certificate_expires_at":"2024-07-15T12:00:02.123456789Z","active_sessions":2})");

  // And back, whatever the letter case of the names.
  Result<Health> back = Unmarshal<Health>(*MarshalIndent(h, "", "  "));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->agent_id, "a<1>");
  EXPECT_EQ(back->certificate_expires_at, h.certificate_expires_at);
  EXPECT_EQ(back->last_heartbeat_at, h.last_heartbeat_at);
  EXPECT_EQ(Unmarshal<Health>(R"({"Active_Sessions":3,"extra":1})")->active_sessions, 3);
}

// A type of a package's own with a hand-written codec: an RGB colour as "#rrggbb".
struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};

}  // namespace

template <>
struct Codec<Colour> {
  static constexpr bool kTakesNull = true;  // null means black here
  static std::string Name() { return "Colour"; }
  static bool IsEmpty(const Colour& c) { return c == Colour{}; }
  static void Encode(Writer& w, const Colour& c) {
    w.String(fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b));
  }
  static void Decode(const boost::json::value& v, Colour& out, DecodeContext& ctx) {
    if (v.is_null()) {
      out = Colour{};
      return;
    }
    if (!v.is_string()) return ctx.Mismatch(v, Name());
    const std::string_view s = v.get_string();
    unsigned r, g, b;
    if (s.size() != 7 || std::sscanf(std::string(s).c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) {
      return ctx.Fail(New("colour must be #rrggbb"));
    }
    out = Colour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(b)};
  }
};

namespace {

struct Theme {
  std::string name;
  Colour background{1, 2, 3};
  std::vector<Colour> accents;
};
constexpr auto DescribeJson(Tag<Theme>) {
  return Record<Theme>("Theme", Member("name", &Theme::name),
                       Member("background", &Theme::background, kOmitEmpty),
                       Member("accents", &Theme::accents));
}

TEST(Json, CodecHooks) {
  Theme t{"dark", Colour{}, {Colour{255, 0, 16}}};
  EXPECT_EQ(Marshal(t).value(), R"({"name":"dark","accents":["#ff0010"]})");

  Result<Theme> back = Unmarshal<Theme>(R"({"background":null,"accents":["#0a0b0c"]})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->background, Colour{});
  EXPECT_EQ(back->accents, std::vector<Colour>{Colour(10, 11, 12)});

  EXPECT_EQ(Unmarshal<Theme>(R"({"accents":["red"]})").error().message(),
            "json: field Theme.accents[0]: colour must be #rrggbb");
  EXPECT_EQ(Unmarshal<Theme>(R"({"accents":[1]})").error().message(),
            "json: cannot unmarshal number into field Theme.accents[0] of type Colour");
}

struct Base {
  std::string id;
};
struct Derived : Base {
  int n = 0;
};
constexpr auto DescribeJson(Tag<Derived>) {
  return Record<Derived>("Derived", Member("id", &Derived::id), Member("n", &Derived::n));
}

TEST(Json, MembersOfABaseClass) {
  Derived d;
  d.id = "x";
  d.n = 2;
  EXPECT_EQ(Marshal(d).value(), R"({"id":"x","n":2})");
  EXPECT_EQ(Unmarshal<Derived>(R"({"id":"y"})")->id, "y");
}

TEST(Json, GenericValues) {
  Result<boost::json::value> v = ToValue(Derived{{"x"}, 2});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at("n").as_int64(), 2);

  Derived d;
  ASSERT_FALSE(Decode(*v, d));
  EXPECT_EQ(d.id, "x");

  Result<boost::json::value> parsed = Parse(R"({"a":0.1} tail)", {.first_value_only = true});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("a").as_double(), 0.1);
  EXPECT_FALSE(Parse(R"({"a":0.1} tail)"));
  EXPECT_TRUE(Valid(" [1, {\"a\": null}] "));
  EXPECT_FALSE(Valid("{'a':1}"));
}

}  // namespace
}  // namespace vls::base::json
