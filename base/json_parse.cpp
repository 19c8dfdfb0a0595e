// Parsing JSON text into boost::json values with Go's rules.
//
// Boost's parser does the tokenising; the handler below builds the value as Boost's own does,
// with two changes: numbers with a fraction or an exponent are converted again from their text
// with std::from_chars (Boost 1.81 rounds some of them off by one unit in the last place, Go
// never does), and invalid UTF-8 in strings and keys is replaced byte by byte by U+FFFD as Go's
// decoder does, instead of being refused.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <exception>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vls::base::json {
namespace {

namespace bj = boost::json;

// Go allows 10000 levels, but its decoder does not recurse; Boost's parser and our decoding do,
// and 10000 levels of a 20 KB message overflow a 1 MB thread stack (the Windows default). No
// message of the system comes near 1000 levels.
constexpr std::size_t kMaxDepth = 1000;

// `s` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(0, r.width));
    }
    s.remove_prefix(r.width);
  }
  return out;
}

class GoValueHandler {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  explicit GoValueHandler(bj::storage_ptr sp) { stack_.reset(std::move(sp)); }

  bj::value Release() { return stack_.release(); }
  // The number that did not fit a double, when that stopped the parse.
  const std::string& huge_number() const { return huge_number_; }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    stack_.push_key(Finish(s));
    text_.clear();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    stack_.push_string(Finish(s));
    text_.clear();
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    number_.clear();
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double approximate, bj::string_view s, bj::error_code& ec) {
    number_.append(s.data(), s.size());
    double exact = 0;
    const auto r = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    if (r.ec == std::errc::result_out_of_range) {
      if (std::isinf(approximate)) {
        huge_number_ = number_;
        ec = bj::error::exponent_overflow;
        return false;
      }
      // Below the smallest subnormal: Go rounds to zero (or the subnormal) without complaint.
      exact = approximate;
    } else if (r.ec != std::errc()) {
      exact = approximate;
    }
    number_.clear();
    stack_.push_double(exact);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // The whole string or key whose last piece is `last`, made valid UTF-8. Returns a view into
  // `last`, `text_` or `fixed_`, valid until the next call.
  std::string_view Finish(bj::string_view last) {
    std::string_view whole(last.data(), last.size());
    if (!text_.empty()) {
      text_.append(last.data(), last.size());
      whole = text_;
    }
    if (ValidUTF8(whole)) return whole;
    fixed_ = ReplaceInvalidUTF8(whole);
    return fixed_;
  }

  bj::value_stack stack_;
  std::string text_;    // pieces of the current string or key
  std::string fixed_;   // the current string or key with invalid bytes replaced
  std::string number_;  // pieces of the current number
  std::string huge_number_;
};

bj::parse_options GoParseOptions() {
  bj::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;  // replaced by the handler, as Go does
  return options;
}

// Whether the text's first `length` bytes already hold an error, more text being allowed.
bool PrefixFails(std::string_view text, std::size_t length) {
  bj::basic_parser<GoValueHandler> parser(GoParseOptions(), bj::storage_ptr());
  bj::error_code ec;
  parser.write_some(true, text.data(), length, ec);
  return static_cast<bool>(ec);
}

// Where the parse of `text` fails. Boost does not say, but a prefix that holds the faulty byte
// fails even when more text may follow, and a shorter one does not: the shortest failing
// prefix ends with that byte. A text whose every prefix is fine ended too early. Only run after
// a failure; a few parses at most (no byte-by-byte feeding, which costs the nesting depth on
// every call).
std::optional<std::size_t> FailureOffset(std::string_view text) {
  try {
    if (!PrefixFails(text, text.size())) return text.size();
    std::size_t good = 0;           // a prefix that does not fail
    std::size_t bad = text.size();  // a prefix that fails
    while (bad - good > 1) {
      const std::size_t mid = good + (bad - good) / 2;
      (PrefixFails(text, mid) ? bad : good) = mid;
    }
    return bad - 1;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Error SyntaxFailure(std::string reason, std::optional<std::size_t> offset) {
  return Error(std::make_shared<SyntaxError>(std::move(reason), offset));
}

}  // namespace

Result<bj::value> Parse(std::string_view text, const DecodeOptions& options, bj::storage_ptr sp) {
  try {
    bj::basic_parser<GoValueHandler> parser(GoParseOptions(), std::move(sp));
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
      if (!parser.handler().huge_number().empty()) {
        return Fail(
            SyntaxFailure(fmt::format("number {} out of range", parser.handler().huge_number()),
                          FailureOffset(text)));
      }
      return Fail(SyntaxFailure(ec.message(), FailureOffset(text)));
    }
    if (used < text.size() && !options.first_value_only) {
      return Fail(SyntaxFailure("extra data", used));
    }
    return parser.handler().Release();
  } catch (const std::exception& e) {
    // Allocation failures and Boost's size limits.
    return Fail(Errorf("json: {}", e.what()));
  }
}

bool Valid(std::string_view text) {
  bj::monotonic_resource arena;
  return Parse(text, DecodeOptions{}, &arena).has_value();
}

std::string SyntaxError::text() const {
  if (offset_) return fmt::format("json: {} at offset {}", reason_, *offset_);
  return "json: " + reason_;
}

}  // namespace vls::base::json
