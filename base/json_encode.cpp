// Writing JSON text: layout, Go's string escaping and Go's number format.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vls::base::json {

namespace detail {

namespace {

// Indexed by four bits at a time, so an index must stay within 0 to 15.
constexpr char kHex[] = "0123456789abcdef";

// Bytes that need no escape: printable ASCII but `"` and `\`; "<", ">" and "&" only when HTML
// escaping is off.
bool PlainByte(unsigned char c, bool escape_html) {
  // Meant for bytes below 0x80; AppendQuoted handles the rest as UTF-8. 0x7F passes unescaped, as
  // JSON requires escapes only below 0x20 and for the quote and backslash.
  if (c < 0x20 || c == '"' || c == '\\') return false;
  if (escape_html && (c == '<' || c == '>' || c == '&')) return false;
  return true;
}

// Lays out the shortest digits of `v` the way Go's strconv.FormatFloat(v, 'f', -1, bits) does:
// every digit before the point, zeros where the exponent calls for them, never an exponent.
void AppendFixed(std::string& out, std::string_view digits, int exponent, bool negative) {
  // `digits` is d1 d2 ... dn meaning 0.d1d2...dn × 10^(exponent + 1).
  if (negative) out += '-';
  // Digits 5 with exponent -2 give point -1 and 0.05; digits 1 with exponent 2 give point 3 and
  // 100; digits 12345 with exponent 3 give point 4 and 1234.5.
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
}

template <typename F>
void AppendShortest(std::string& out, F v, bool scientific) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F. So F
  // matters: 0.1f yields 1e-01 as a float but a long tail of digits if widened to double first.
  // The result is not null-terminated; its length comes from r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (scientific) {
    // Go writes single-digit negative exponents without the leading zero: 1e-07 becomes 1e-7.
    const std::size_t n = text.size();
    // to_chars writes at least two exponent digits. For 1e-07, n is 5 and the zero at n - 2 is
    // dropped. In 1e-100 the byte at n - 4 is the minus sign, so it is left as it is, and positive
    // exponents keep their form, as in 1e+21.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
    } else {
      out.append(text);
    }
    return;
  }
  // "-d.ddde±xx" into digits and exponent.
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus has to be stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // Zero arrives as 0e+00 and keeps its sign, so -0.0 is written as -0.
  if (digits == "0") {
    out += negative ? "-0" : "0";
    return;
  }
  AppendFixed(out, digits, exponent, negative);
}

}  // namespace

// Returns false with nothing appended when the value has no JSON form, which leaves the caller to
// decide what to write. Any bits other than 32 means double.
bool AppendFloat(std::string& out, double v, int bits) {
  if (!std::isfinite(v)) return false;
  if (bits == 32) {
    const float f = static_cast<float>(v);
    // Checked again after narrowing: 1e39 is a finite double but too large for a float.
    if (!std::isfinite(f)) return false;
    const float a = std::fabs(f);
    AppendShortest(out, f, a != 0 && (a < 1e-6f || a >= 1e21f));
  } else {
    const double a = std::fabs(v);
    // Plain notation covers 1e-6 up to but not including 1e21: 1e20 is written with all its zeros,
    // 1e21 as 1e+21 and 1e-7 with an exponent. Zero is excluded from the test, or it would count
    // as too small. The float branch uses float constants so that the limits are rounded like the
    // value.
    AppendShortest(out, v, a != 0 && (a < 1e-6 || a >= 1e21));
  }
  return true;
}

// Bytes that need no escape are not copied one by one: they gather in the run from start to i,
// which is appended when an escape or the end is reached. Each branch that writes an escape must
// first flush that run and then move start past the byte it replaced, or text is lost or doubled.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (PlainByte(c, escape_html)) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(c);
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // Other control characters, and "<", ">", "&": they can turn JSON into markup when a
          // browser is fed it.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.width == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += "\\u202";
      out += kHex[r.rune & 0xF];
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  out.append(s.substr(start));
  out += '"';
}

std::string EncodeBase64(const Bytes& data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, read back as four 6-bit indexes. The bytes 1, 2, 3 give 0, 16, 8
    // and 3, which is AQID.
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // One byte left over gives two characters and "==", two give three characters and "=". The
    // missing bytes count as zero bits.
    std::uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::NewLine(std::size_t depth) {
  out_ += '\n';
  out_ += options_.prefix;
  for (std::size_t i = 0; i < depth; ++i) out_ += options_.indent;
}

// Called before every value: inside an array it places the comma and the line break; inside an
// object Key has done so already.
void Writer::BeginValue() {
  if (levels_.empty()) return;
  Level& top = levels_.back();
  // Key has already written the comma and counted the member, so doing it here as well would put a
  // comma between a key and its value.
  if (top.object) return;
  if (top.count > 0) out_ += ',';
  if (options_.indented) NewLine(levels_.size());
  ++top.count;
}

void Writer::Open(char bracket, bool object) {
  // Must come before the push: the new container is first an item of its parent, and only then a
  // level of its own.
  BeginValue();
  out_ += bracket;
  levels_.push_back(Level{object, 0});
}

void Writer::Close(char bracket) {
  // The bracket has to match the kind of the innermost open level. On a mismatch nothing is
  // written and the level stays open; the failure is recorded instead.
  if (levels_.empty() || levels_.back().object != (bracket == '}')) {
    return Fail(New("json: codec closed a container it had not opened"));
  }
  const bool had_items = levels_.back().count > 0;
  levels_.pop_back();
  // The level is popped first, so the closing bracket lines up with the line that opened it. An
  // empty container gets no line break and stays {} or [].
  if (had_items && options_.indented) NewLine(levels_.size());
  out_ += bracket;
}

void Writer::BeginObject() { Open('{', true); }
void Writer::EndObject() { Close('}'); }
void Writer::BeginArray() { Open('[', false); }
void Writer::EndArray() { Close(']'); }

void Writer::Key(std::string_view name) {
  if (levels_.empty() || !levels_.back().object) {
    return Fail(New("json: codec wrote a key outside an object"));
  }
  Level& top = levels_.back();
  if (top.count > 0) out_ += ',';
  if (options_.indented) NewLine(levels_.size());
  ++top.count;
  detail::AppendQuoted(out_, name, options_.escape_html);
  out_ += options_.indented ? ": " : ":";
}

void Writer::Null() {
  BeginValue();
  out_ += "null";
}

void Writer::Bool(bool b) {
  BeginValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(std::int64_t v) {
  BeginValue();
  // 24 bytes are enough: the longest value, -9223372036854775808, takes 20 characters, so the
  // result needs no check.
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void Writer::Uint(std::uint64_t v) {
  BeginValue();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void Writer::Float(double v, int bits) {
  BeginValue();
  if (!detail::AppendFloat(out_, v, bits)) {
    // A null stands in for the number so that commas and brackets around it still fit, while Fail
    // records that the value could not be written.
    out_ += "null";
    Fail(Errorf("json: unsupported value: {}", std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  }
}

void Writer::String(std::string_view s) {
  BeginValue();
  detail::AppendQuoted(out_, s, options_.escape_html);
}

// Goes through the same public calls as a codec would, so separators, indentation and escaping are
// the same for generic values. Arrays and objects recurse, one call per level of nesting, and
// members are written in the order in which the object holds them.
void Writer::Raw(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return Null();
    case boost::json::kind::bool_:
      return Bool(v.get_bool());
    case boost::json::kind::int64:
      return Int(v.get_int64());
    case boost::json::kind::uint64:
      return Uint(v.get_uint64());
    case boost::json::kind::double_:
      return Float(v.get_double());
    case boost::json::kind::string:
      return String(v.get_string());
    case boost::json::kind::array:
      BeginArray();
      for (const boost::json::value& item : v.get_array()) Raw(item);
      return EndArray();
    case boost::json::kind::object:
      BeginObject();
      for (const auto& member : v.get_object()) {
        Key(member.key());
        Raw(member.value());
      }
      return EndObject();
  }
}

// ---------------------------------------------------------------------------------------------
// Codecs defined out of line

void Codec<Time>::Encode(Writer& w, const Time& v) {
  Result<std::string> text = v.Format3339NanoStrict();
  if (!text) {
    // As in Float, a null takes the value's place and keeps the output well formed, and the
    // failure is recorded.
    w.Null();
    return w.Fail(Errorf("json: unsupported time: {}", text.error()));
  }
  w.String(*text);
}

void Codec<Bytes>::Encode(Writer& w, const Bytes& v) { w.String(detail::EncodeBase64(v)); }

}  // namespace vls::base::json
