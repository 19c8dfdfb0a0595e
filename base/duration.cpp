// Go's duration text: Duration.String, time.ParseDuration and Duration.Round.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "base/time_quote.hpp"

namespace vls::base {
namespace {

constexpr uint64_t kBeyondInt64 = uint64_t{1} << 63;  // |minimum int64|

// Writes the fraction v / 10^precision before `end` (".12345"), trailing zeros dropped and no
// dot when it is zero; returns the new start and leaves the integer part in `v`.
char* PutFraction(char* end, uint64_t& v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

char* PutInteger(char* end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

// Go's leadingInt: the leading decimal digits of `s`; false on overflow beyond 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (x > kBeyondInt64 / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kBeyondInt64) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Go's leadingFraction: the leading digits of `s` as x / scale; digits that would overflow
// are read and ignored, as they are below a nanosecond anyway.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (overflow) continue;
    if (x > (kBeyondInt64 - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kBeyondInt64) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Nanoseconds per unit, 0 for an unknown unit.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return 60ull * 1000000000;
  if (unit == "h") return 3600ull * 1000000000;
  return 0;
}

Error InvalidDuration(std::string_view original) {
  return New("time: invalid duration " + detail::QuoteTimeText(original));
}

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest text is that of the minimum value, "-2562047h47m16.854775808s" (25 bytes).
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* w = end;

  const int64_t count = d.count();
  uint64_t u = static_cast<uint64_t>(count);
  const bool negative = count < 0;
  if (negative) u = 0 - u;

  if (u < 1000000000) {
    // Below one second the unit shrinks so that the number stays readable: 1.2ms, 15µs.
    int precision = 0;
    *--w = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      *--w = 'n';
    } else if (u < 1000000) {
      precision = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN in UTF-8: C2 B5
      *--w = '\xC2';
    } else {
      precision = 6;
      *--w = 'm';
    }
    w = PutFraction(w, u, precision);
    w = PutInteger(w, u);
  } else {
    *--w = 's';
    w = PutFraction(w, u, 9);
    w = PutInteger(w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = PutInteger(w, u % 60);
      u /= 60;
      // Hours are the largest unit: days are not all the same length.
      if (u > 0) {
        *--w = 'h';
        w = PutInteger(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Fail(InvalidDuration(original));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Fail(InvalidDuration(original));

    uint64_t whole = 0;
    const size_t before_int = s.size();
    if (!LeadingInt(s, whole)) return Fail(InvalidDuration(original));
    const bool has_int = s.size() != before_int;

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t before_fraction = s.size();
      LeadingFraction(s, fraction, scale);
      has_fraction = s.size() != before_fraction;
    }
    if (!has_int && !has_fraction) return Fail(InvalidDuration(original));  // ".s", "-.s"

    size_t unit_end = 0;
    while (unit_end < s.size() && s[unit_end] != '.' &&
           !(s[unit_end] >= '0' && s[unit_end] <= '9')) {
      ++unit_end;
    }
    if (unit_end == 0) {
      return Fail(New("time: missing unit in duration " + detail::QuoteTimeText(original)));
    }
    const std::string_view unit_text = s.substr(0, unit_end);
    s.remove_prefix(unit_end);
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return Fail(New("time: unknown unit " + detail::QuoteTimeText(unit_text) + " in duration " +
                      detail::QuoteTimeText(original)));
    }

    if (whole > kBeyondInt64 / unit) return Fail(InvalidDuration(original));
    uint64_t value = whole * unit;
    if (fraction > 0) {
      // A double is exact enough here: the fraction of the largest unit is below 3.6e12 ns.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit) / scale));
      if (value > kBeyondInt64) return Fail(InvalidDuration(original));
    }
    total += value;
    if (total > kBeyondInt64) return Fail(InvalidDuration(original));
  }
  if (negative) return Duration(static_cast<int64_t>(0 - total));
  if (total > kBeyondInt64 - 1) return Fail(InvalidDuration(original));
  return Duration(static_cast<int64_t>(total));
}

Duration RoundDuration(Duration d, Duration m) {
  const int64_t count = d.count();
  const int64_t multiple = m.count();
  if (multiple <= 0) return d;
  const auto less_than_half = [multiple](int64_t x) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(multiple);
  };
  int64_t remainder = count % multiple;
  int64_t rounded = 0;
  if (count < 0) {
    remainder = -remainder;
    if (less_than_half(remainder)) return Duration(count + remainder);
    if (__builtin_sub_overflow(count, multiple - remainder, &rounded)) {
      return Duration(std::numeric_limits<int64_t>::min());
    }
    return Duration(rounded);
  }
  if (less_than_half(remainder)) return Duration(count - remainder);
  if (__builtin_add_overflow(count, multiple - remainder, &rounded)) {
    return Duration(std::numeric_limits<int64_t>::max());
  }
  return Duration(rounded);
}

std::string FormatDurationSeconds(Duration d) { return FormatDuration(RoundDuration(d, 1s)); }

}  // namespace vls::base
