// The codec layer of the JSON binding: how one C++ type is written and read.
//
// Every type that can appear in a JSON record has a `Codec<T>`. The built-in ones cover bool,
// every integer type, float and double, std::string, Time, Duration, std::vector, Bytes,
// std::map<std::string, T>, std::optional, Presence, boost::json::value, enums and the records
// described with `DescribeJson` (json_record.hpp). A package adds its own type by specialising
// `vls::base::json::Codec`:
//
//   template <>
//   struct vls::base::json::Codec<Colour> {
//     static std::string Name() { return "Colour"; }              // the type in error texts
//     static void Encode(Writer& w, const Colour& c) { w.String(c.Hex()); }
//     static void Decode(const boost::json::value& v, Colour& out, DecodeContext& ctx) {
//       if (!v.is_string()) return ctx.Mismatch(v, Name());
//       auto parsed = Colour::Parse(v.get_string());
//       if (!parsed) return ctx.Fail(parsed.error());
//       out = *parsed;
//     }
//     // Optional: static bool IsEmpty(const Colour&) for omit-empty (without it the type is never
//     // empty, as Go's structs), static bool IsZero(const Colour&) for omit-zero (without it:
//     // equality with Colour{} when the type has ==), and `static constexpr bool kTakesNull =
//     // true` when Decode must also see JSON null (without it null leaves the target untouched).
//   };
//
// Encoding and decoding run on the caller's thread and keep no state between calls.
#pragma once

#include <boost/json/value.hpp>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::base::json {

// How a value is laid out (see Marshal, MarshalIndent and Encoder in json.hpp).
struct EncodeOptions {
  // Go's MarshalIndent layout: every member and element on its own line, starting with `prefix`
  // and one `indent` per level; ": " after keys; empty objects and arrays stay "{}" and "[]".
  bool indented = false;
  std::string prefix;
  std::string indent;
  // "<", ">" and "&" inside strings written as \u003c, \u003e and \u0026.
  bool escape_html = true;
};

// How a text is read (see Unmarshal in json.hpp).
struct DecodeOptions {
  // Refuse members that a target record does not declare (Go's DisallowUnknownFields); the
  // error reads `json: unknown field "name"`. Maps take any member either way.
  bool disallow_unknown_fields = false;
  // Read only the first JSON value of the text and leave whatever follows unexamined (Go's
  // json.Decoder.Decode). Otherwise anything but white space after the value is an error.
  bool first_value_only = false;
};

// The JSON form of Go's []byte: standard base64 with padding.
using Bytes = std::vector<std::uint8_t>;

// A member whose presence matters to the caller: `present` tells "absent" from "given", and
// `is_null` tells "given as null" from "given a value". Encoded as null when not present or null
// (omit-empty and omit-zero leave it out when not present).
template <typename T>
struct Presence {
  bool present = false;  // the member was in the text, null included
  bool is_null = false;  // it was null; `value` is then left as it was
  T value{};

  bool has_value() const { return present && !is_null; }
  friend bool operator==(const Presence&, const Presence&) = default;
};

// Found by argument-dependent lookup: `DescribeJson(Tag<T>)` describes a record or an enum.
template <typename T>
struct Tag {};

template <typename T>
inline constexpr bool kNoCodec = false;

// The codec of T; see the top of this file. The primary template is deliberately unusable.
template <typename T>
struct Codec {
  static_assert(kNoCodec<T>,
                "no JSON codec for this type: describe it with DescribeJson(Tag<T>) or "
                "specialise vls::base::json::Codec<T>");
};

// Writes one JSON text into a string, in compact or indented layout. Codecs call the scalar
// writers, or Begin/Key/End for containers, or Write for nested values; the Writer places the
// commas, line breaks and indentation. A codec that cannot encode its value calls Fail: the
// first failure is kept and the whole encoding then fails with it.
class Writer {
 public:
  // Appends to `out`, which must outlive the Writer; `options` too.
  Writer(std::string& out, const EncodeOptions& options) : out_(out), options_(options) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Null();
  void Bool(bool b);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // Go's float formatting for `bits` = 64 or 32; NaN and infinities fail (JSON has none).
  void Float(double v, int bits = 64);
  // Go's escaping; invalid UTF-8 is written as \ufffd.
  void String(std::string_view s);

  // Containers: Begin, then for an object Key and one value per member, then End. A key
  // outside an object or an End without its Begin fails the encoding.
  void BeginObject();
  void Key(std::string_view name);
  void EndObject();
  void BeginArray();
  void EndArray();

  // A generic value, objects in their stored member order.
  void Raw(const boost::json::value& v);

  template <typename T>
  void Write(const T& v) {
    Codec<T>::Encode(*this, v);
  }

  void Fail(Error err) {
    if (!error_) error_ = std::move(err);
  }
  const Error& error() const { return error_; }

 private:
  struct Level {
    bool object;
    std::size_t count;
  };
  void BeginValue();
  void Open(char bracket, bool object);
  void Close(char bracket);
  void NewLine(std::size_t depth);

  std::string& out_;
  const EncodeOptions& options_;
  std::vector<Level> levels_;
  Error error_;
};

namespace detail {
template <typename T>
concept TakesNull = requires {
  requires Codec<T>::kTakesNull;
};
}  // namespace detail

// The state of one decoding: the options, the path of the member being decoded (for error
// texts) and the first error. As Go's decoder, a type mismatch does not stop the decoding: the
// member is skipped, the others are filled, and the first error is what Unmarshal returns.
class DecodeContext {
 public:
  explicit DecodeContext(const DecodeOptions& options) : options_(options) {}
  DecodeContext(const DecodeContext&) = delete;
  DecodeContext& operator=(const DecodeContext&) = delete;

  const DecodeOptions& options() const { return options_; }

  // Decodes `v` into `out`. JSON null leaves `out` untouched unless its codec takes null
  // (optional, Presence, vector, map, Bytes and boost::json::value do).
  template <typename T>
  void Read(const boost::json::value& v, T& out) {
    if (v.is_null() && !detail::TakesNull<T>) return;
    Codec<T>::Decode(v, out, *this);
  }

  // `v` cannot go into a `type_name`: `json: cannot unmarshal string into field
  // Config.server_url of type int64` (TypeError).
  void Mismatch(const boost::json::value& v, std::string_view type_name);
  // A value of an acceptable kind that `type_name` cannot take (a number out of range or with a
  // fraction for an integer, a string that names no enum value); the text shows the value:
  // `json: cannot unmarshal number 300 into field X.y of type uint8`.
  void BadValue(const boost::json::value& v, std::string_view type_name);
  // A codec's own failure at the current member: `json: field State.enrolled_at: <cause>`,
  // the cause wrapped.
  void Fail(Error cause);
  // A member that the record being decoded does not declare (strict mode only).
  void UnknownMember(std::string_view name);
  // Records `err` as is, when it is the first error.
  void Keep(Error err) {
    if (!error_) error_ = std::move(err);
  }

  // The path of the member being decoded ("Config.server_url", "Inventory.disks[2].size",
  // "Labels.key"); empty at the top.
  const std::string& path() const { return path_; }

  // Extends the path for the lifetime of the returned object.
  class PathScope {
   public:
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;
    ~PathScope() { ctx_.path_.resize(length_); }

   private:
    friend class DecodeContext;
    // Restores the path to its first `length` bytes.
    PathScope(DecodeContext& ctx, std::size_t length) : ctx_(ctx), length_(length) {}
    DecodeContext& ctx_;
    std::size_t length_;
  };
  [[nodiscard]] PathScope EnterMember(std::string_view record_name, std::string_view member);
  [[nodiscard]] PathScope EnterIndex(std::size_t index);
  [[nodiscard]] PathScope EnterKey(std::string_view key);

  Error TakeError() { return std::move(error_); }

 private:
  const DecodeOptions& options_;
  std::string path_;
  Error error_;
};

// Whether a value is left out by omit-empty (Go's isEmptyValue) and by omit-zero (Go's
// IsZero), through the type's codec.
template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (requires { Codec<T>::IsEmpty(v); }) {
    return Codec<T>::IsEmpty(v);
  } else {
    return false;
  }
}

template <typename T>
bool IsZeroValue(const T& v) {
  if constexpr (requires { Codec<T>::IsZero(v); }) {
    return Codec<T>::IsZero(v);
  } else if constexpr (std::equality_comparable<T> && std::default_initializable<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <typename T>
std::string TypeName() {
  return Codec<T>::Name();
}

namespace detail {
// Go's shortest float formatting, as encoding/json writes numbers; false for NaN and infinities.
bool AppendFloat(std::string& out, double v, int bits);
// Go's JSON string escaping, quotes included.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html);
std::string EncodeBase64(const Bytes& data);
// Go's base64.StdEncoding: padding required, line breaks skipped, errors
// "illegal base64 data at input byte N".
Result<Bytes> DecodeBase64(std::string_view text);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Built-in codecs.

template <>
struct Codec<bool> {
  static std::string Name() { return "bool"; }
  static bool IsEmpty(bool v) { return !v; }
  static bool IsZero(bool v) { return !v; }
  static void Encode(Writer& w, bool v) { w.Bool(v); }
  static void Decode(const boost::json::value& v, bool& out, DecodeContext& ctx);
};

template <typename T>
concept JsonInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

// Integers: range-checked on decoding; a number with a fraction or an exponent is refused.
template <JsonInteger T>
struct Codec<T> {
  static std::string Name() {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  }
  static bool IsEmpty(T v) { return v == 0; }
  static bool IsZero(T v) { return v == 0; }
  static void Encode(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
  }
  static void Decode(const boost::json::value& v, T& out, DecodeContext& ctx) {
    if (v.is_int64() && std::in_range<T>(v.get_int64())) {
      out = static_cast<T>(v.get_int64());
    } else if (v.is_uint64() && std::in_range<T>(v.get_uint64())) {
      out = static_cast<T>(v.get_uint64());
    } else if (v.is_number()) {
      ctx.BadValue(v, Name());
    } else {
      ctx.Mismatch(v, Name());
    }
  }
};

template <typename T>
requires std::is_same_v<T, float> || std::is_same_v<T, double>
struct Codec<T> {
  static constexpr int kBits = sizeof(T) == 4 ? 32 : 64;
  static std::string Name() { return kBits == 32 ? "float32" : "float64"; }
  static bool IsEmpty(T v) { return v == 0; }
  // Go's omit-zero keeps -0.
  static bool IsZero(T v) { return v == 0 && !std::signbit(v); }
  static void Encode(Writer& w, T v) { w.Float(v, kBits); }
  static void Decode(const boost::json::value& v, T& out, DecodeContext& ctx) {
    if (!v.is_number()) return ctx.Mismatch(v, Name());
    const double d = v.to_number<double>();
    if constexpr (kBits == 32) {
      if (std::isinf(static_cast<float>(d))) return ctx.BadValue(v, Name());
    }
    out = static_cast<T>(d);
  }
};

template <>
struct Codec<std::string> {
  static std::string Name() { return "string"; }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
  static bool IsZero(const std::string& v) { return v.empty(); }
  static void Encode(Writer& w, const std::string& v) { w.String(v); }
  static void Decode(const boost::json::value& v, std::string& out, DecodeContext& ctx);
};

// Encoding only, for texts that are not kept in a std::string.
template <>
struct Codec<std::string_view> {
  static std::string Name() { return "string"; }
  static bool IsEmpty(std::string_view v) { return v.empty(); }
  static bool IsZero(std::string_view v) { return v.empty(); }
  static void Encode(Writer& w, std::string_view v) { w.String(v); }
};

// RFC 3339 with nanoseconds, trailing zeros trimmed. A time is never "empty" (Go): use
// omit-zero to leave out the zero time. Years outside 0..9999 cannot be encoded.
template <>
struct Codec<Time> {
  static std::string Name() { return "time"; }
  static bool IsZero(const Time& v) { return v.IsZero(); }
  static void Encode(Writer& w, const Time& v);
  static void Decode(const boost::json::value& v, Time& out, DecodeContext& ctx);
};

// A whole number of nanoseconds, as Go's time.Duration.
template <>
struct Codec<Duration> {
  static std::string Name() { return "duration"; }
  static bool IsEmpty(Duration v) { return v.count() == 0; }
  static bool IsZero(Duration v) { return v.count() == 0; }
  static void Encode(Writer& w, Duration v) { w.Int(v.count()); }
  static void Decode(const boost::json::value& v, Duration& out, DecodeContext& ctx);
};

// Bytes: a base64 string, "" when empty (std::optional<Bytes> gives Go's nil slice written null);
// null empties it.
template <>
struct Codec<Bytes> {
  static constexpr bool kTakesNull = true;
  static std::string Name() { return "bytes"; }
  static bool IsEmpty(const Bytes& v) { return v.empty(); }
  static bool IsZero(const Bytes& v) { return v.empty(); }
  static void Encode(Writer& w, const Bytes& v);
  static void Decode(const boost::json::value& v, Bytes& out, DecodeContext& ctx);
};

// A generic value kept as it is (Go's json.RawMessage and `any`): decoding copies the member,
// null included, so a preset null tells "absent"; encoding writes it with this layer's
// escaping and number format, objects in their stored order. Null counts as empty.
template <>
struct Codec<boost::json::value> {
  static constexpr bool kTakesNull = true;
  static std::string Name() { return "value"; }
  static bool IsEmpty(const boost::json::value& v) { return v.is_null(); }
  static bool IsZero(const boost::json::value& v) { return v.is_null(); }
  static void Encode(Writer& w, const boost::json::value& v) { w.Raw(v); }
  static void Decode(const boost::json::value& v, boost::json::value& out, DecodeContext&) {
    out = v;
  }
};

// Vectors: a JSON array; an empty vector is written [] (use std::optional<std::vector<T>> for
// Go's nil slice written null). Decoding gives the vector the array's length and decodes each
// element into the one already at its place, if any, else into a default one (Go's rule: a
// record element is filled in place); null empties it.
template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static constexpr bool kTakesNull = true;
  static std::string Name() { return "[]" + TypeName<T>(); }
  static bool IsEmpty(const std::vector<T, A>& v) { return v.empty(); }
  static bool IsZero(const std::vector<T, A>& v) { return v.empty(); }
  static void Encode(Writer& w, const std::vector<T, A>& v) {
    w.BeginArray();
    for (const T& item : v) w.Write(item);
    w.EndArray();
  }
  static void Decode(const boost::json::value& v, std::vector<T, A>& out, DecodeContext& ctx) {
    if (v.is_null()) return out.clear();
    if (!v.is_array()) return ctx.Mismatch(v, Name());
    const boost::json::array& items = v.get_array();
    out.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto scope = ctx.EnterIndex(i);
      if constexpr (std::is_same_v<T, bool>) {
        bool item = out[i];
        ctx.Read(items[i], item);
        out[i] = item;
      } else {
        ctx.Read(items[i], out[i]);
      }
    }
  }
};

// Maps with string keys: a JSON object, keys in byte order (as Go sorts them). Decoding adds
// to the map's entries (Go keeps the existing ones); null empties it.
template <typename T, typename C, typename A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static_assert(std::is_same_v<C, std::less<std::string>> || std::is_same_v<C, std::less<>>,
                "JSON maps are written in byte order of their keys");
  static constexpr bool kTakesNull = true;
  static std::string Name() { return "map[string]" + TypeName<T>(); }
  static bool IsEmpty(const Map& v) { return v.empty(); }
  static bool IsZero(const Map& v) { return v.empty(); }
  static void Encode(Writer& w, const Map& v) {
    w.BeginObject();
    for (const auto& [key, item] : v) {
      w.Key(key);
      w.Write(item);
    }
    w.EndObject();
  }
  static void Decode(const boost::json::value& v, Map& out, DecodeContext& ctx) {
    if (v.is_null()) return out.clear();
    if (!v.is_object()) return ctx.Mismatch(v, Name());
    for (const auto& member : v.get_object()) {
      T item{};
      auto scope = ctx.EnterKey(member.key());
      ctx.Read(member.value(), item);
      out.insert_or_assign(std::string(member.key()), std::move(item));
    }
  }
};

// std::optional: Go's pointer. nullopt is written null and counts as empty and zero; null
// resets it; a value is decoded into the present one (or a new default one).
template <typename T>
struct Codec<std::optional<T>> {
  static constexpr bool kTakesNull = true;
  static std::string Name() { return TypeName<T>(); }
  static bool IsEmpty(const std::optional<T>& v) { return !v.has_value(); }
  static bool IsZero(const std::optional<T>& v) { return !v.has_value(); }
  static void Encode(Writer& w, const std::optional<T>& v) {
    if (v) {
      w.Write(*v);
    } else {
      w.Null();
    }
  }
  static void Decode(const boost::json::value& v, std::optional<T>& out, DecodeContext& ctx) {
    if (v.is_null()) return out.reset();
    if (!out) out.emplace();
    ctx.Read(v, *out);
  }
};

template <typename T>
struct Codec<Presence<T>> {
  static constexpr bool kTakesNull = true;
  static std::string Name() { return TypeName<T>(); }
  static bool IsEmpty(const Presence<T>& v) { return !v.present; }
  static bool IsZero(const Presence<T>& v) { return !v.present; }
  static void Encode(Writer& w, const Presence<T>& v) {
    if (v.has_value()) {
      w.Write(v.value);
    } else {
      w.Null();
    }
  }
  static void Decode(const boost::json::value& v, Presence<T>& out, DecodeContext& ctx) {
    out.present = true;
    out.is_null = v.is_null();
    if (!out.is_null) ctx.Read(v, out.value);
  }
};

}  // namespace vls::base::json
