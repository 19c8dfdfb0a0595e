// Text forms of Time: RFC 3339 (Go's time.RFC3339 and time.RFC3339Nano) and file-name stamps.

#include <string>
#include <string_view>

#include "base/time.hpp"
#include "base/time_calendar.hpp"
#include "base/time_quote.hpp"

namespace vls::base {
namespace {

constexpr std::string_view kLayout3339 = "2006-01-02T15:04:05Z07:00";

// Go's appendInt: a "-" for negative values, then at least `width` digits, zero-padded.
void AppendInt(std::string& out, int64_t value, int width) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    out.push_back('-');
    magnitude = 0 - magnitude;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int pad = count; pad < width; ++pad) out.push_back('0');
  while (count > 0) out.push_back(digits[--count]);
}

std::string Format(const Time& t, bool with_nanos) {
  const Time::Civil c = t.ToCivil();
  std::string out;
  out.reserve(35);
  AppendInt(out, c.year, 4);
  out.push_back('-');
  AppendInt(out, c.month, 2);
  out.push_back('-');
  AppendInt(out, c.day, 2);
  out.push_back('T');
  AppendInt(out, c.hour, 2);
  out.push_back(':');
  AppendInt(out, c.minute, 2);
  out.push_back(':');
  AppendInt(out, c.second, 2);

  if (with_nanos && c.nanosecond != 0) {
    out.push_back('.');
    AppendInt(out, c.nanosecond, 9);
    while (out.back() == '0') out.pop_back();
  }

  const int32_t offset = t.Offset();
  if (offset == 0) {
    out.push_back('Z');
    return out;
  }
  // Seconds of the offset are dropped (truncated toward zero), as RFC 3339 cannot write them.
  int32_t zone_minutes = offset / 60;
  if (zone_minutes < 0) {
    out.push_back('-');
    zone_minutes = -zone_minutes;
  } else {
    out.push_back('+');
  }
  AppendInt(out, zone_minutes / 60, 2);
  out.push_back(':');
  AppendInt(out, zone_minutes % 60, 2);
  return out;
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Reads the RFC 3339 layout element by element, the way Go's general time.Parse walks the
// layout "2006-01-02T15:04:05Z07:00", so that what it accepts and the errors it gives match.
class Parser3339 {
 public:
  explicit Parser3339(std::string_view text) : original_(text), value_(text) {}

  Result<Time> Run() {
    Time::Civil c{
        .year = 0, .month = 0, .day = 0, .hour = 0, .minute = 0, .second = 0, .nanosecond = 0};

    // "2006": exactly four digits.
    std::string_view hold = value_;
    if (value_.size() < 4 || !IsDigit(value_, 0)) return CannotParse(hold, "2006");
    for (size_t i = 0; i < 4; ++i) {
      if (!IsDigit(value_, i)) return CannotParse(hold, "2006");
      c.year = c.year * 10 + (value_[i] - '0');
    }
    value_.remove_prefix(4);

    if (!Skip('-')) return CannotParse(value_, "-");
    hold = value_;
    if (!TwoDigits(c.month)) return CannotParse(hold, "01");
    if (c.month < 1 || c.month > 12) return OutOfRange("month");

    if (!Skip('-')) return CannotParse(value_, "-");
    hold = value_;
    // Any two digits here: the day is checked against the month once the year is known too.
    if (!TwoDigits(c.day)) return CannotParse(hold, "02");

    if (!Skip('T')) return CannotParse(value_, "T");
    hold = value_;
    // "15" is Go's non-padded hour: one digit is enough.
    if (!OneOrTwoDigits(c.hour)) return CannotParse(hold, "15");
    if (c.hour >= 24) return OutOfRange("hour");

    if (!Skip(':')) return CannotParse(value_, ":");
    hold = value_;
    if (!TwoDigits(c.minute)) return CannotParse(hold, "04");
    if (c.minute >= 60) return OutOfRange("minute");

    if (!Skip(':')) return CannotParse(value_, ":");
    hold = value_;
    if (!TwoDigits(c.second)) return CannotParse(hold, "05");
    if (c.second >= 60) return OutOfRange("second");
    c.nanosecond = Fraction();

    hold = value_;
    int32_t offset = 0;
    if (!value_.empty() && value_[0] == 'Z') {
      value_.remove_prefix(1);
    } else {
      if (value_.size() < 6 || value_[3] != ':') return CannotParse(hold, "Z07:00");
      const char sign = value_[0];
      std::string_view hours = value_.substr(1, 2);
      std::string_view minutes = value_.substr(4, 2);
      value_.remove_prefix(6);
      int hh = 0;
      int mm = 0;
      bool ok = ParseTwoDigits(hours, hh) && ParseTwoDigits(minutes, mm);
      // Go lets 24 hours and 60 minutes through, as some writers use them, and reports the
      // minutes when both are out of range.
      const char* range_error = nullptr;
      if (hh > 24) range_error = "time zone offset hour";
      if (mm > 60) range_error = "time zone offset minute";
      if (range_error != nullptr) return OutOfRange(range_error);
      if (!ok || (sign != '+' && sign != '-')) return CannotParse(hold, "Z07:00");
      offset = (hh * 60 + mm) * 60;
      if (sign == '-') offset = -offset;
    }

    if (!value_.empty()) {
      return Message(": extra text: " + detail::QuoteTimeText(value_));
    }
    if (c.day < 1 || c.day > detail::DaysInMonth(c.month, c.year)) {
      return Message(": day out of range");
    }
    return Time::FromCivil(c, offset);
  }

 private:
  bool Skip(char expected) {
    if (value_.empty() || value_[0] != expected) return false;
    value_.remove_prefix(1);
    return true;
  }

  static bool ParseTwoDigits(std::string_view s, int& out) {
    if (!IsDigit(s, 0) || !IsDigit(s, 1)) return false;
    out = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
  }

  bool TwoDigits(int& out) {
    if (!ParseTwoDigits(value_, out)) return false;
    value_.remove_prefix(2);
    return true;
  }

  bool OneOrTwoDigits(int& out) {
    if (!IsDigit(value_, 0)) return false;
    if (!IsDigit(value_, 1)) {
      out = value_[0] - '0';
      value_.remove_prefix(1);
      return true;
    }
    return TwoDigits(out);
  }

  // An optional fraction of a second after "." or ",": digits beyond the ninth are read and
  // dropped.
  int32_t Fraction() {
    if (value_.size() < 2 || (value_[0] != '.' && value_[0] != ',') || !IsDigit(value_, 1)) {
      return 0;
    }
    size_t end = 1;
    int32_t nanos = 0;
    int digits = 0;
    for (; IsDigit(value_, end); ++end) {
      if (digits < 9) {
        nanos = nanos * 10 + (value_[end] - '0');
        ++digits;
      }
    }
    for (; digits < 9; ++digits) nanos *= 10;
    value_.remove_prefix(end);
    return nanos;
  }

  tl::unexpected<Error> CannotParse(std::string_view value_elem, std::string_view layout_elem) {
    return Fail(New("parsing time " + detail::QuoteTimeText(original_) + " as " +
                    detail::QuoteTimeText(kLayout3339) + ": cannot parse " +
                    detail::QuoteTimeText(value_elem) + " as " +
                    detail::QuoteTimeText(layout_elem)));
  }

  tl::unexpected<Error> OutOfRange(std::string_view what) {
    return Message(": " + std::string(what) + " out of range");
  }

  tl::unexpected<Error> Message(const std::string& message) {
    return Fail(New("parsing time " + detail::QuoteTimeText(original_) + message));
  }

  std::string_view original_;
  std::string_view value_;  // what is left to read
};

}  // namespace

std::string Time::Format3339Nano() const { return Format(*this, true); }

std::string Time::Format3339() const { return Format(*this, false); }

Result<std::string> Time::Format3339NanoStrict() const {
  std::string text = Format3339Nano();
  // A year of other than four digits shifts the first "-"; an offset of 100 hours or more puts
  // a digit where the sign should be.
  if (text[4] != '-') return Fail(New("year outside of range [0,9999]"));
  if (text.back() != 'Z') {
    const char sign = text[text.size() - 6];
    const int hours = (text[text.size() - 5] - '0') * 10 + (text[text.size() - 4] - '0');
    if ((sign >= '0' && sign <= '9') || hours >= 24) {
      return Fail(New("timezone hour outside of range [0,23]"));
    }
  }
  return text;
}

Result<Time> Time::Parse3339(std::string_view text) { return Parser3339(text).Run(); }

std::string Time::FormatStamp() const {
  const Civil c = ToCivil();
  std::string out;
  out.reserve(25);
  AppendInt(out, c.year, 4);
  AppendInt(out, c.month, 2);
  AppendInt(out, c.day, 2);
  out.push_back('T');
  AppendInt(out, c.hour, 2);
  AppendInt(out, c.minute, 2);
  AppendInt(out, c.second, 2);
  out.push_back('.');
  AppendInt(out, c.nanosecond, 9);
  return out;
}

}  // namespace vls::base
