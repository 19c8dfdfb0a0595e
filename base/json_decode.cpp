// Filling C++ values from parsed JSON: member lookup, error texts and the out-of-line codecs.
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::base::json {
namespace {

namespace bj = boost::json;

// Strings shown in error texts are cut to this many runes.
constexpr std::size_t kShownRunes = 64;

// Go's case folding of member names: ASCII letters to upper case, other runes to the upper case
// of their lower case (simple mappings), so "K" and the Kelvin sign meet, and "ſ" meets "s".
char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  return ToUpper(ToLower(r));
}

// Compares rune by rune without testing the lengths first, since matching names may differ in
// bytes: "k" takes one byte and the Kelvin sign three, yet both fold to "K".
bool FoldEqual(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const auto ca = static_cast<unsigned char>(a.front());
    const auto cb = static_cast<unsigned char>(b.front());
    // Two ASCII bytes are folded without decoding. Once either side is not ASCII both are decoded,
    // and each then advances by its own width.
    if (ca < 0x80 && cb < 0x80) {
      if (FoldRune(ca) != FoldRune(cb)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    const DecodedRune ra = DecodeRune(a);
    const DecodedRune rb = DecodeRune(b);
    if (FoldRune(ra.rune) != FoldRune(rb.rune)) return false;
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  // The loop stops when one side runs out, so a name that is only the beginning of the other is
  // refused here.
  return a.empty() && b.empty();
}

const char* KindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "bool";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return "number";
    case bj::kind::string:
      return "string";
    case bj::kind::array:
      return "array";
    case bj::kind::object:
      return "object";
  }
  return "value";
}

// The kind of `v` followed by the value itself, for numbers and strings.
std::string ShownValue(const bj::value& v) {
  // Null, bool, array and object show their kind alone; an int64 of 300 gives "number 300".
  std::string out = KindName(v);
  switch (v.kind()) {
    case bj::kind::int64:
      out += ' ' + std::to_string(v.get_int64());
      break;
    case bj::kind::uint64:
      out += ' ' + std::to_string(v.get_uint64());
      break;
    case bj::kind::double_:
      out += ' ';
      detail::AppendFloat(out, v.get_double(), 64);
      break;
    case bj::kind::string: {
      const std::string_view s = v.get_string();
      // The cut comes before the quoting, so it cannot split an escape sequence, and the "..." of
      // a shortened string stands outside the quotes.
      const std::string_view shown = FirstRunes(s, kShownRunes);
      out += ' ' + Quote(shown);
      if (shown.size() < s.size()) out += "...";
      break;
    }
    default:
      break;
  }
  return out;
}

// The value 0 to 63 of a digit, or -1 for any other byte, including "=" and line breaks, which
// DecodeBase64 tells apart itself.
int Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

Error CorruptBase64(std::size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors

std::string TypeError::text() const {
  if (path_.empty())
    return fmt::format("json: cannot unmarshal {} into value of type {}", value_, type_);
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", value_, path_, type_);
}

std::string UnknownFieldError::text() const { return "json: unknown field " + Quote(name_); }

// ---------------------------------------------------------------------------------------------
// DecodeContext

void DecodeContext::Mismatch(const bj::value& v, std::string_view type_name) {
  // The first error wins. Testing before building also spares the texts of later mismatches.
  if (error_) return;
  error_ = Error(std::make_shared<TypeError>(KindName(v), path_, std::string(type_name)));
}

void DecodeContext::BadValue(const bj::value& v, std::string_view type_name) {
  if (error_) return;
  error_ = Error(std::make_shared<TypeError>(ShownValue(v), path_, std::string(type_name)));
}

void DecodeContext::Fail(Error cause) {
  if (error_) return;
  if (path_.empty()) {
    error_ = Errorf("json: {}", cause);
  } else {
    error_ = Errorf("json: field {}: {}", path_, cause);
  }
}

void DecodeContext::UnknownMember(std::string_view name) {
  if (error_) return;
  error_ = Error(std::make_shared<UnknownFieldError>(std::string(name)));
}

DecodeContext::PathScope DecodeContext::EnterMember(std::string_view record_name,
                                                    std::string_view member) {
  // The length is taken before the record name is added, so leaving the scope removes that name
  // too. The name starts only an empty path: inside "Inventory.disks[2]" the member "size" gives
  // "Inventory.disks[2].size".
  const std::size_t length = path_.size();
  if (path_.empty()) path_ = record_name;
  path_ += '.';
  path_ += member;
  return PathScope(*this, length);
}

DecodeContext::PathScope DecodeContext::EnterIndex(std::size_t index) {
  const std::size_t length = path_.size();
  path_ += '[';
  path_ += std::to_string(index);
  path_ += ']';
  return PathScope(*this, length);
}

DecodeContext::PathScope DecodeContext::EnterKey(std::string_view key) {
  const std::size_t length = path_.size();
  path_ += '.';
  path_ += key;
  return PathScope(*this, length);
}

// ---------------------------------------------------------------------------------------------
// Records and enums

namespace detail {

// Returns the index of the matching name, or names.size() when there is none, so callers must test
// the result before indexing.
std::size_t FindMember(std::span<const std::string_view> names, std::string_view key) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  // Case folding is tried only after the exact pass has failed for the whole list. With names "ID"
  // and "id", the key "id" finds index 1, while "Id" falls through to the first folded match,
  // index 0.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (FoldEqual(names[i], key)) return i;
  }
  return names.size();
}

Error UnsupportedEnumValue(std::string_view type_name, long long value) {
  return Errorf("json: unsupported value: {}({})", type_name, value);
}

Result<Bytes> DecodeBase64(std::string_view src) {
  Bytes out;
  // Three bytes for every four characters is enough for the whole result; skipped line breaks only
  // make it generous.
  out.reserve(src.size() / 4 * 3);
  std::size_t si = 0;
  while (true) {
    // One quantum of four digits, line breaks skipped; padding ends the text.
    std::uint32_t digits[4] = {0, 0, 0, 0};
    std::size_t count = 0;  // digits read
    bool end = false;
    while (count < 4) {
      if (si == src.size()) {
        // The text may end only between quanta, so an empty text, or one of line breaks alone,
        // gives empty Bytes.
        if (count == 0) return out;
        return Fail(CorruptBase64(si - count));  // the last quantum lacks its padding
      }
      const char in = src[si++];
      if (const int d = Base64Digit(static_cast<unsigned char>(in)); d >= 0) {
        digits[count++] = static_cast<std::uint32_t>(d);
        continue;
      }
      if (IsLineBreak(in)) continue;
      // Padding may stand only in the third or fourth place, as one digit holds six bits and
      // cannot fill a byte: "Q=" fails at byte 1.
      if (in != '=' || count < 2) return Fail(CorruptBase64(si - 1));
      if (count == 2) {
        // "==" is needed; the first "=" is read.
        while (si < src.size() && IsLineBreak(src[si])) ++si;
        if (si == src.size()) return Fail(CorruptBase64(src.size()));
        if (src[si] != '=') return Fail(CorruptBase64(si - 1));
        ++si;
      }
      while (si < src.size() && IsLineBreak(src[si])) ++si;
      // Nothing but line breaks may follow the padding, so joined texts such as "QQ==QQ==" fail,
      // here at byte 4.
      if (si < src.size()) return Fail(CorruptBase64(si));  // data after the padding
      end = true;
      break;
    }
    // Digits not read stay 0, and the bytes they would complete are not written. "QUI=" gives 16,
    // 20 and 8, so n is 0x414200 and the bytes are 0x41 and 0x42.
    const std::uint32_t n = digits[0] << 18 | digits[1] << 12 | digits[2] << 6 | digits[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (count >= 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (count == 4) out.push_back(static_cast<std::uint8_t>(n));
    if (end) return out;
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Codecs defined out of line

void Codec<bool>::Decode(const bj::value& v, bool& out, DecodeContext& ctx) {
  // Null does not get here through Read, because this codec does not declare kTakesNull; any other
  // kind is reported and leaves `out` as it was.
  if (!v.is_bool()) return ctx.Mismatch(v, Name());
  out = v.get_bool();
}

void Codec<std::string>::Decode(const bj::value& v, std::string& out, DecodeContext& ctx) {
  if (!v.is_string()) return ctx.Mismatch(v, Name());
  const bj::string& s = v.get_string();
  out.assign(s.data(), s.size());
}

void Codec<Time>::Decode(const bj::value& v, Time& out, DecodeContext& ctx) {
  if (!v.is_string()) return ctx.Mismatch(v, Name());
  // Parsed into a temporary, so a malformed time leaves the target's old value in place.
  Result<Time> parsed = Time::Parse3339(std::string_view(v.get_string()));
  if (!parsed) return ctx.Fail(parsed.error());
  out = *parsed;
}

void Codec<Duration>::Decode(const bj::value& v, Duration& out, DecodeContext& ctx) {
  // Only the int64 kind is taken. A number with a fraction or an exponent is parsed as a double,
  // so 1e9 is refused although it is whole.
  if (v.is_int64()) {
    out = Duration(v.get_int64());
  } else if (v.is_number()) {
    ctx.BadValue(v, Name());
  } else {
    ctx.Mismatch(v, Name());
  }
}

void Codec<Bytes>::Decode(const bj::value& v, Bytes& out, DecodeContext& ctx) {
  // Read passes null on to this codec because of kTakesNull, so null must be handled before the
  // string test.
  if (v.is_null()) return out.clear();
  if (!v.is_string()) return ctx.Mismatch(v, Name());
  Result<Bytes> data = detail::DecodeBase64(std::string_view(v.get_string()));
  if (!data) return ctx.Fail(data.error());
  // Assigned only once the whole text has been decoded, so a bad digit late in it does not leave
  // partial data in `out`.
  out = std::move(*data);
}

}  // namespace vls::base::json
