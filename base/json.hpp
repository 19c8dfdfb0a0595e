// JSON records and bodies with the rules of Go's encoding/json, over Boost.JSON.
//
// Describe a record once (json_record.hpp), then:
//
//   Result<std::string> text = json::MarshalIndent(health, "", "  ");   // state files
//   Result<std::string> body = json::Marshal(request);                   // compact bodies
//   Result<Config> cfg = json::Unmarshal<Config>(file_text);
//   Error err = json::Unmarshal(params_text, params,
//                               {.disallow_unknown_fields = true, .first_value_only = true});
//
// What shows in the bytes is Go's: members in the described order, map keys sorted, Go's string
// escaping ("<", ">", "&", U+2028 and U+2029 escaped; invalid UTF-8 written as \ufffd), Go's
// shortest number format (1e+21, 1e-7), times in RFC 3339 with nanoseconds, Bytes in base64, and
// MarshalIndent's layout. Marshal writes no final line break; Encoder does, as Go's
// json.Encoder.
//
// Encoding fails only for values that have no JSON form: NaN and infinite floats, times outside
// the years 0 to 9999, enum values missing from their table, or a codec that says so.
//
// Decoding parses the whole text first (a syntax error fills nothing), then fills the target:
// see json_record.hpp for records, json_codec.hpp for the other types. A mismatch does not stop
// the filling of the other members; the first error is returned. Invalid UTF-8 inside strings
// becomes U+FFFD, byte by byte.
//
// Absent, null and given members, as Go:
//   - absent: the target keeps its value, whatever its type (preset defaults before decoding);
//   - null: plain targets (bool, numbers, strings, Time, Duration, enums, records) keep their
//     value; std::optional becomes nullopt; vectors, maps and Bytes are emptied; a
//     boost::json::value becomes null;
//   - to tell the three apart, declare the member as Presence<T> (present / is_null / value),
//     or as a boost::json::value preset to something other than null.
//
// Differences from Go, none of which shows with well-formed input from a Go peer:
//   - an escaped lone surrogate ("\ud800") is a syntax error rather than U+FFFD;
//   - a number beyond the range of double is a syntax error rather than a type error;
//   - in an object that repeats a name exactly and also has a case variant of it in between
//     ({"a":1,"A":2,"a":3}), the repeated name counts at its first place, so "A" wins.
//
// Every function is pure and may run on any thread; a value being encoded or decoded must not be
// changed by another thread meanwhile.
#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json_codec.hpp"
#include "base/json_errors.hpp"
#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vls::base::json {

// Parses `text` into a generic value with this layer's rules: a nesting limit of 1000 levels (Go's 10000 would
// overflow a thread's stack in the recursive parser),
// correctly rounded numbers, invalid UTF-8 replaced, trailing data refused unless
// `options.first_value_only`. The value lives in `storage` (the default resource when null).
Result<boost::json::value> Parse(std::string_view text, const DecodeOptions& options = {},
                                 boost::json::storage_ptr storage = {});

// Whether `text` is exactly one JSON value (white space around it allowed).
bool Valid(std::string_view text);

// Fills `out` from a parsed value.
template <typename T>
Error Decode(const boost::json::value& v, T& out, const DecodeOptions& options = {}) {
  DecodeContext ctx(options);
  ctx.Read(v, out);
  return ctx.TakeError();
}

// Fills `out` from `text`; members absent from the text keep their values.
template <typename T>
Error Unmarshal(std::string_view text, T& out, const DecodeOptions& options = {}) {
  boost::json::monotonic_resource arena;
  Result<boost::json::value> v = Parse(text, options, &arena);
  if (!v) return v.error();
  return Decode(*v, out, options);
}

// A default-constructed T filled from `text`.
template <typename T>
Result<T> Unmarshal(std::string_view text, const DecodeOptions& options = {}) {
  T out{};
  if (Error err = Unmarshal(text, out, options)) return base::Fail(std::move(err));
  return out;
}

// Appends the JSON text of `v` to `out`; on failure `out` is left as it was.
template <typename T>
Error EncodeTo(std::string& out, const T& v, const EncodeOptions& options) {
  const std::size_t start = out.size();
  Writer w(out, options);
  w.Write(v);
  if (w.error()) {
    out.resize(start);
    return w.error();
  }
  return Error();
}

// Compact text, no final line break (Go's json.Marshal).
template <typename T>
Result<std::string> Marshal(const T& v) {
  std::string out;
  if (Error err = EncodeTo(out, v, EncodeOptions{})) return base::Fail(std::move(err));
  return out;
}

// Indented text, no final line break (Go's json.MarshalIndent): each member and element on a
// line of its own beginning with `prefix` and one `indent` per level, the first line without
// prefix: {\n  "a": 1,\n  "b": [\n    1\n  ]\n}; "{}" and "[]" when empty.
template <typename T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  EncodeOptions options;
  options.indented = true;
  options.prefix = prefix;
  options.indent = indent;
  std::string out;
  if (Error err = EncodeTo(out, v, options)) return base::Fail(std::move(err));
  return out;
}

// The value that `v` encodes to, for code that assembles generic values.
template <typename T>
Result<boost::json::value> ToValue(const T& v) {
  Result<std::string> text = Marshal(v);
  if (!text) return base::Fail(text.error());
  return Parse(*text);
}

// Go's json.Encoder over a string: each Encode appends one value and a line break. Indentation
// applies once SetIndent has set a non-empty prefix or indent. Not thread-safe; `out` must
// outlive the Encoder.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}

  void SetIndent(std::string_view prefix, std::string_view indent) {
    options_.prefix = prefix;
    options_.indent = indent;
    options_.indented = !prefix.empty() || !indent.empty();
  }
  // Whether "<", ">" and "&" are escaped (on by default, as Go).
  void SetEscapeHTML(bool on) { options_.escape_html = on; }

  // On failure nothing is appended.
  template <typename T>
  Error Encode(const T& v) {
    if (Error err = EncodeTo(out_, v, options_)) return err;
    out_ += '\n';
    return Error();
  }

 private:
  std::string& out_;
  EncodeOptions options_;
};

}  // namespace vls::base::json
