/*
 * Writes a frame mark as compact JSON and reads one back under strict checks. Parsing decodes into
 * a wire struct that keeps two members as raw JSON, converts those two when they are present, then
 * checks the bounds of the rest and moves the plain mark out. Writing checks no bounds, so a mark
 * with n = 0 is written but does not parse again. The functions share no state beyond the
 * constants.
 */
#include "shared/protocol/stream_mark.hpp"

#include <boost/json/value.hpp>

#include "base/json.hpp"
#include "shared/protocol/cursor_names.hpp"
#include "shared/protocol/stream_epoch.hpp"

namespace vls::protocol {
namespace {

namespace json = base::json;

constexpr std::int64_t kMaxFrameNumber = 2147483647;
constexpr std::int64_t kMaxProbe = 2147483647;
constexpr std::int64_t kMaxLevel = 4;
constexpr std::int64_t kMaxBitrate = 10000000;

// The mark as decoded, with `p` and `e` raw (see ParseFrameMark).
struct FrameMarkWire : FrameMark {
  // Presence tells a missing member from one that is there with a bad value: without "p" the mark
  // keeps 0, while "p":null or "p":0 is an error.
  json::Presence<boost::json::value> raw_p;
  json::Presence<boost::json::value> raw_e;
};

constexpr auto DescribeJson(json::Tag<FrameMarkWire>) {
  return json::Record<FrameMarkWire>(
      "FrameMark", json::Member("t", &FrameMark::t), json::Member("n", &FrameMark::n),
      json::Member("q", &FrameMark::q), json::Member("s", &FrameMark::s),
      json::Member("b", &FrameMark::b), json::Member("c", &FrameMark::c),
      json::Member("p", &FrameMarkWire::raw_p), json::Member("e", &FrameMarkWire::raw_e));
}

// Leaves out p and e, which ParseFrameMark has checked by the time it calls this. An s missing
// from the input arrives as 0 and fails here.
bool InBounds(const FrameMark& mark) {
  return mark.t == "mark" && mark.n >= 1 && mark.n <= kMaxFrameNumber && mark.q >= 0 &&
         mark.q <= kMaxLevel && (mark.s == 1 || mark.s == 2) && mark.b >= 0 &&
         mark.b <= kMaxBitrate && (mark.c.empty() || IsCursorName(mark.c));
}

}  // namespace

void AppendFrameMark(std::string& out, const FrameMark& mark) {
  const json::EncodeOptions options;
  json::Writer w(out, options);
  w.BeginObject();
  w.Key("t");
  w.String("mark");
  w.Key("n");
  w.Int(mark.n);
  w.Key("q");
  w.Int(mark.q);
  w.Key("s");
  w.Int(mark.s);
  w.Key("b");
  w.Int(mark.b);
  // Cursor names need no escaping, but the writer escapes anyway: a name that is not one of
  // ours must not be able to add members to the mark.
  if (!mark.c.empty()) {
    w.Key("c");
    w.String(mark.c);
  }
  // Zero must stay off the wire, because ParseFrameMark refuses "p":0. Negative values are dropped
  // in the same way.
  if (mark.p > 0) {
    w.Key("p");
    w.Int(mark.p);
  }
  if (mark.e > 0) {
    w.Key("e");
    w.Int(mark.e);
  }
  w.EndObject();
}

base::Result<FrameMark> ParseFrameMark(std::string_view data) {
  if (data.empty() || data.size() > kMaxFrameMarkSize) {
    return base::Fail(base::New("repère : taille invalide"));
  }
  FrameMarkWire wire;
  wire.s = 0;  // absent means zero on the wire, not the builder's default
  if (base::Error err = json::Unmarshal(data, wire)) {
    return base::Fail(base::Errorf("repère illisible: {}", err));
  }
  // Refers to the base part of `wire`, so p and e land beside the members already decoded.
  FrameMark& mark = wire;
  if (wire.raw_p.present) {
    const std::optional<std::int64_t> probe = detail::JsonInteger(wire.raw_p.value);
    if (!probe || *probe < 1 || *probe > kMaxProbe) {
      return base::Fail(base::New("mesure de déplacement invalide"));
    }
    mark.p = *probe;
  }
  if (wire.raw_e.present) {
    base::Result<std::int64_t> epoch = ParseDesktopEpoch(wire.raw_e.value);
    if (!epoch) return base::Fail(epoch.error());
    mark.e = *epoch;
  }
  if (!InBounds(mark)) return base::Fail(base::New("repère invalide"));
  // Moves the FrameMark part alone; the raw JSON values stay behind in `wire` and die with it.
  return static_cast<FrameMark&&>(mark);
}

}  // namespace vls::protocol
