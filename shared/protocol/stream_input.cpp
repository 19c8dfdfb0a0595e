/*
 * Turns one JSON text into a checked input event. The text passes a size check, is decoded into a
 * wire form that keeps two members raw, and has those members converted and range-checked before
 * the rules of its event type are applied. The first failure ends the work, so the order of the
 * checks decides which error the caller sees. No state outlives a call.
 */
#include "shared/protocol/stream_input.hpp"

#include <array>
#include <boost/json/value.hpp>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/stream_epoch.hpp"

namespace vls::protocol {
namespace {

namespace json = base::json;

constexpr std::int64_t kMaxProbe = 2147483647;
constexpr std::int64_t kMaxAck = 2147483647;
constexpr std::int64_t kMaxPointer = 65535;
constexpr std::int64_t kMaxWheel = 1200;
constexpr std::size_t kMaxKeyCode = 32;
// Counted in characters, unlike the key code limit above, which is in bytes.
constexpr std::size_t kMaxTypedRunes = 64;

constexpr std::array<std::string_view, 5> kButtons = {"left", "right", "middle", "x1", "x2"};
constexpr std::array<std::string_view, 4> kQualityModes = {"auto", "fluid", "light", "sharp"};

// The event as decoded, with `p` and `e` kept raw: a null, a fraction or a string in them is a
// rule broken (checked after decoding), not a text that cannot be read.
struct InputWire : InputMessage {
  // Presence tells a missing member from one sent as null or 0, which the plain integer in the
  // base struct cannot do.
  json::Presence<boost::json::value> raw_p;
  json::Presence<boost::json::value> raw_e;
};

// Used for decoding in place of the base struct's description, so that `p` and `e` land in the raw
// members. A member added to InputMessage must be listed here too: otherwise it counts as unknown,
// is skipped, and keeps its default value.
constexpr auto DescribeJson(json::Tag<InputWire>) {
  return json::Record<InputWire>(
      "InputMessage", json::Member("t", &InputMessage::t), json::Member("x", &InputMessage::x),
      json::Member("y", &InputMessage::y), json::Member("b", &InputMessage::b),
      json::Member("d", &InputMessage::d), json::Member("dx", &InputMessage::dx),
      json::Member("dy", &InputMessage::dy), json::Member("c", &InputMessage::c),
      json::Member("n", &InputMessage::n), json::Member("m", &InputMessage::m),
      json::Member("lc", &InputMessage::lc), json::Member("p", &InputWire::raw_p),
      json::Member("e", &InputWire::raw_e), json::Member("v", &InputMessage::v),
      json::Member("s", &InputMessage::s));
}

template <std::size_t N>
bool OneOf(std::string_view value, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

bool IsAsciiAlnum(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Counting bytes is enough, since a code with a non-ASCII character fails anyway: "Clé" stops at
// the first byte of é.
bool ValidKeyCode(std::string_view code) {
  if (code.empty() || code.size() > kMaxKeyCode) return false;
  for (char ch : code) {
    if (!IsAsciiAlnum(ch)) return false;
  }
  return true;
}

// U+FFFD also stands for bytes that were not UTF-8: typing it would type garbage.
bool AllPrintable(std::string_view text) {
  // An empty text passes; the caller's character count is what refuses it.
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    if (r.rune == base::kRuneError || !base::IsPrint(r.rune)) return false;
    text.remove_prefix(r.width);
  }
  return true;
}

// Looks only at the members its event type uses, so a "kd" event with a stray `x` passes. Members
// left out arrive as zero or empty, which fails "ack" (`n` below 1) and "pb" (no such button) but
// is a valid position for "pm".
base::Error CheckByType(const InputMessage& msg) {
  const std::string& t = msg.t;
  if (t == "pm") {
    if (msg.x < 0 || msg.x > kMaxPointer || msg.y < 0 || msg.y > kMaxPointer) {
      return base::New("coordonnées hors limites");
    }
  } else if (t == "pb") {
    if (!OneOf(msg.b, kButtons)) return base::New("bouton inconnu");
  } else if (t == "wh") {
    if (msg.dx < -kMaxWheel || msg.dx > kMaxWheel || msg.dy < -kMaxWheel || msg.dy > kMaxWheel) {
      return base::New("molette hors limites");
    }
  } else if (t == "kd" || t == "ku") {
    if (!ValidKeyCode(msg.c)) return base::New("code de touche invalide");
  } else if (t == "tx") {
    if (!AllPrintable(msg.s)) return base::New("caractère non imprimable");
    const std::size_t runes = base::RuneCount(msg.s);
    if (runes < 1 || runes > kMaxTypedRunes) return base::New("texte invalide");
  } else if (t == "ack") {
    if (msg.n < 1 || msg.n > kMaxAck) return base::New("accusé d'image invalide");
  } else if (t == "quality") {
    if (!OneOf(msg.m, kQualityModes)) return base::New("qualité inconnue");
    if (msg.v != 0 && msg.v != 1) return base::New("décodeur vidéo inconnu");
  } else if (t != "rel" && t != "keyframe") {
    return base::New("type d'entrée inconnu");
  }
  return base::Error();
}

}  // namespace

base::Result<InputMessage> ParseInput(std::string_view data) {
  // Done before decoding, so the decoder never works on more than 1024 bytes.
  if (data.empty() || data.size() > kMaxInputSize) {
    return base::Fail(base::New("entrée : taille invalide"));
  }
  InputWire wire;
  if (base::Error err = json::Unmarshal(data, wire)) {
    return base::Fail(base::Errorf("entrée illisible: {}", err));
  }
  // A reference to the base part of `wire`: values stored through it below are in the object that
  // is returned.
  InputMessage& msg = wire;
  if (wire.raw_p.present) {
    const std::optional<std::int64_t> probe = detail::JsonInteger(wire.raw_p.value);
    // `probe` must be tested before it is dereferenced. As 0 is refused here, a `p` of 0 in the
    // result means that no probe was sent.
    if (msg.t != "pm" || !probe || *probe < 1 || *probe > kMaxProbe) {
      return base::Fail(base::New("mesure de déplacement invalide"));
    }
    msg.p = *probe;
  }
  if (wire.raw_e.present) {
    base::Result<std::int64_t> epoch = ParseDesktopEpoch(wire.raw_e.value);
    // Presence is what counts on a control event, so even `e` 0 is refused there. On other events
    // 0 is valid, and the result no longer tells it from a missing `e`.
    if (!epoch || msg.IsControl()) return base::Fail(base::New("génération de bureau invalide"));
    msg.e = *epoch;
  }
  // Goes by value, not presence: an explicit `v` of 0, like an empty `s` below, passes on every
  // event type.
  if (msg.v != 0 && msg.t != "quality") {
    return base::Fail(base::New("décodeur vidéo hors du choix de la qualité"));
  }
  if (!msg.s.empty() && msg.t != "tx") return base::Fail(base::New("texte hors d'une saisie"));
  if (base::Error err = CheckByType(msg)) return base::Fail(err);
  // Moves out the base part alone; the raw JSON values stay behind in `wire`.
  return static_cast<InputMessage&&>(msg);
}

}  // namespace vls::protocol
