/*
 * Defines typed command-line flags, parses an argument list into them and prints their help. The
 * defining methods wrap a variable or a callback in a FlagValue and pass it to define, which
 * records the default's text and registers the flag in formal_. Parse then takes arguments off the
 * front of args_ through parseOne, which converts text with FlagValue::Set and notes each accepted
 * flag in actual_. Flags must be defined before Parse, since an unknown name ends it with an
 * error. A bad definition aborts the process, while bad input to Parse returns an Error after the
 * message and the usage are written to Output().
 */
#include "base/flags.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "base/quote.hpp"

namespace vls::base {
namespace {

// The two causes a flag value reports, as Go's flag package words them.
const Error errParse = New("parse error");
const Error errRange = New("value out of range");

// Go's strconv.ParseBool.
Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return Fail(errParse);
}

// Sets the ASCII case bit: 'X' (0x58) becomes 'x' (0x78), and digits stay as they are. Some other
// characters change too, so the result is only good for comparing with letters.
constexpr char lowerAscii(char c) { return static_cast<char>(c | 0x20); }

// Go's rule for "_" in literals with base prefix 0: only between digits, or after the prefix.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so an underscore may follow it: "0x_1F" passes, while "_1",
    // "1__0" and "1_" fail.
    saw = '0';
    hex = lowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Go's strconv.ParseUint(s, 0, 64), failing with errParse or errRange.
Result<uint64_t> parseUint(std::string_view s) {
  if (s.empty()) return Fail(errParse);
  // Kept whole for underscoresOK, which needs the prefix that s is about to lose.
  const std::string_view original = s;
  unsigned base = 10;
  // A leading 0 alone means octal: "010" gives 8, "08" fails on its second digit, and "0" leaves
  // the loop nothing to read and gives 0. "0x" is too short for the hexadecimal branch, so its x
  // fails as an octal digit.
  if (s[0] == '0') {
    if (s.size() >= 3 && lowerAscii(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerAscii(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerAscii(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n whose product with base no longer fits. For base 10 it is 1844674407370955162:
  // ten times that is 18446744073709551620, above the maximum of 18446744073709551615.
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') {
      digit = static_cast<unsigned>(lowerAscii(c) - 'a' + 10);
    } else {
      return Fail(errParse);
    }
    // Letters count from 10 to 35 whatever the base, so this is what refuses g (16) in hexadecimal
    // or a (10) in decimal.
    if (digit >= base) return Fail(errParse);
    if (n >= cutoff) return Fail(errRange);
    n *= base;
    const uint64_t next = n + digit;
    // The product fits, but the sum may still wrap: 18446744073709551610 + 6 becomes 0, which is
    // less than n.
    if (next < n) return Fail(errRange);
    n = next;
  }
  if (underscores && !underscoresOK(original)) return Fail(errParse);
  return n;
}

// Go's strconv.ParseInt(s, 0, 64), failing with errParse or errRange.
Result<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return Fail(errParse);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is gone by now and parseUint accepts none, so "+-5" and a lone "-" both fail with
  // errParse.
  Result<uint64_t> magnitude = parseUint(s);
  // An overflow of 64 bits is let through to the range test below, which reports it as errRange;
  // other errors return here.
  if (!magnitude && !Is(magnitude.error(), errRange)) return Fail(magnitude.error());
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is refused, -9223372036854775808 is
  // accepted.
  if (!magnitude || (!negative && *magnitude >= kCutoff) || (negative && *magnitude > kCutoff)) {
    return Fail(errRange);
  }
  // Negated while unsigned, where wrapping is defined; negating 2^63 as an int64_t would overflow.
  // For that magnitude 0 - 2^63 is 2^63 again, which converts to the smallest int64_t.
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

// Takes the text as it is, so Set cannot fail. The target is borrowed and must outlive this
// object, as for the other classes here that hold a target_.
class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  std::string String() const override { return *target_; }
  Error Set(std::string_view text) override {
    target_->assign(text);
    return Error();
  }
  std::string_view TypeName() const override { return "string"; }
  bool QuotesDefault() const override { return true; }

 private:
  std::string* target_;
};

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  std::string String() const override { return *target_ ? "true" : "false"; }
  Error Set(std::string_view text) override {
    Result<bool> value = parseBool(text);
    // Returning before the assignment leaves the target at its former value when the text is bad.
    if (!value) return value.error();
    *target_ = *value;
    return Error();
  }
  bool IsBoolFlag() const override { return true; }
  // No argument word appears in the help, because a bare -name is enough to set the flag.
  std::string_view TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* target_;
};

// Used with int64_t and uint64_t, the types parseInt and parseUint return, so a parsed value needs
// no narrowing or further range check.
template <typename T>
class IntegerValue final : public FlagValue {
 public:
  explicit IntegerValue(T* target) : target_(target) {}
  std::string String() const override { return fmt::format("{}", *target_); }
  Error Set(std::string_view text) override {
    Result<T> value;
    if constexpr (std::is_signed_v<T>) {
      value = parseInt(text);
    } else {
      value = parseUint(text);
    }
    if (!value) return value.error();
    *target_ = *value;
    return Error();
  }
  std::string_view TypeName() const override { return std::is_signed_v<T> ? "int" : "uint"; }
  std::string ZeroString() const override { return "0"; }

 private:
  T* target_;
};

class DurationValue final : public FlagValue {
 public:
  explicit DurationValue(Duration* target) : target_(target) {}
  std::string String() const override { return FormatDuration(*target_); }
  Error Set(std::string_view text) override {
    Result<Duration> value = ParseDuration(text);
    // ParseDuration's own error is replaced, so a bad duration reads like a bad number in the
    // message.
    if (!value) return errParse;
    *target_ = *value;
    return Error();
  }
  std::string_view TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }

 private:
  Duration* target_;
};

// Hands the text to a callback instead of storing it, so String() has nothing to show. With
// isBool_ set, a bare flag makes parseOne call fn_ with "true".
class FuncValue final : public FlagValue {
 public:
  FuncValue(std::function<Error(std::string_view)> fn, bool isBool)
      : fn_(std::move(fn)), isBool_(isBool) {}
  std::string String() const override { return ""; }
  Error Set(std::string_view text) override { return fn_(text); }
  bool IsBoolFlag() const override { return isBool_; }
  std::string_view TypeName() const override { return isBool_ ? "" : "value"; }

 private:
  std::function<Error(std::string_view)> fn_;
  bool isBool_;
};

// Go's UnquoteUsage: the first back-quoted word of the usage names the flag's argument and
// loses its quotes; without one, the kind's own word is used.
std::pair<std::string, std::string> unquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      // "write to `file` now" gives the word "file" and the usage "write to file now". A single
      // unpaired quote is left in place and the kind's word is used.
      std::string word = usage.substr(open + 1, close - open - 1);
      return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
    }
  }
  return {std::string(flag.value->TypeName()), usage};
}

// `from` must not be empty: the search advances by its length and would otherwise never move on.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(s.substr(start, at - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

// Ends the process because a bad definition is a mistake in the program, not in its input, and
// define has no result to report it through.
[[noreturn]] void definitionFault(const std::string& setName, const std::string& message) {
  std::fprintf(stderr, "%s%s%s\n", setName.c_str(), setName.empty() ? "" : " ", message.c_str());
  std::abort();
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

std::ostream& FlagSet::Output() const { return output_ ? *output_ : std::cerr; }

// Every definition passes through here. A name with a leading dash or an "=" could never be
// matched by parseOne, which strips the dashes and cuts at the first "=".
void FlagSet::define(std::unique_ptr<FlagValue> value, std::string name, std::string usage) {
  if (name.empty() || name[0] == '-') {
    definitionFault(name_, fmt::format("flag {} begins with -", Quote(name)));
  }
  if (name.find('=') != std::string::npos) {
    definitionFault(name_, fmt::format("flag {} contains =", Quote(name)));
  }
  if (formal_.count(name) != 0) definitionFault(name_, "flag redefined: " + name);
  // The default's text is read from the value now, so the target must already hold the default.
  // Flag keeps a plain pointer to the value; values_ takes the ownership on the next line.
  Flag flag{name, std::move(usage), value.get(), value->String()};
  values_.push_back(std::move(value));
  formal_.emplace(std::move(name), std::move(flag));
}

// Puts the variable on the heap and lets storage_ share its ownership, so the pointer given to the
// caller and to the FlagValue stays valid after this call.
template <typename V, typename T>
T* FlagSet::defineOwned(std::string name, T def, std::string usage) {
  auto holder = std::make_shared<T>(std::move(def));
  T* target = holder.get();
  storage_.push_back(std::move(holder));
  define(std::make_unique<V>(target), std::move(name), std::move(usage));
  return target;
}

std::string* FlagSet::String(std::string name, std::string def, std::string usage) {
  return defineOwned<StringValue>(std::move(name), std::move(def), std::move(usage));
}
// The default overwrites whatever the target held, and does so before define reads it back; the
// other Var forms with a target keep this order.
void FlagSet::StringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = std::move(def);
  define(std::make_unique<StringValue>(target), std::move(name), std::move(usage));
}

bool* FlagSet::Bool(std::string name, bool def, std::string usage) {
  return defineOwned<BoolValue>(std::move(name), def, std::move(usage));
}
void FlagSet::BoolVar(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  define(std::make_unique<BoolValue>(target), std::move(name), std::move(usage));
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string usage) {
  return defineOwned<IntegerValue<int64_t>>(std::move(name), def, std::move(usage));
}
void FlagSet::IntVar(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  define(std::make_unique<IntegerValue<int64_t>>(target), std::move(name), std::move(usage));
}
int64_t* FlagSet::Int64(std::string name, int64_t def, std::string usage) {
  return Int(std::move(name), def, std::move(usage));
}
void FlagSet::Int64Var(int64_t* target, std::string name, int64_t def, std::string usage) {
  IntVar(target, std::move(name), def, std::move(usage));
}

uint64_t* FlagSet::Uint(std::string name, uint64_t def, std::string usage) {
  return defineOwned<IntegerValue<uint64_t>>(std::move(name), def, std::move(usage));
}
void FlagSet::UintVar(uint64_t* target, std::string name, uint64_t def, std::string usage) {
  *target = def;
  define(std::make_unique<IntegerValue<uint64_t>>(target), std::move(name), std::move(usage));
}
uint64_t* FlagSet::Uint64(std::string name, uint64_t def, std::string usage) {
  return Uint(std::move(name), def, std::move(usage));
}
void FlagSet::Uint64Var(uint64_t* target, std::string name, uint64_t def, std::string usage) {
  UintVar(target, std::move(name), def, std::move(usage));
}

base::Duration* FlagSet::Duration(std::string name, base::Duration def, std::string usage) {
  return defineOwned<DurationValue>(std::move(name), def, std::move(usage));
}
void FlagSet::DurationVar(base::Duration* target, std::string name, base::Duration def,
                          std::string usage) {
  *target = def;
  define(std::make_unique<DurationValue>(target), std::move(name), std::move(usage));
}

void FlagSet::Func(std::string name, std::string usage, std::function<Error(std::string_view)> fn) {
  define(std::make_unique<FuncValue>(std::move(fn), false), std::move(name), std::move(usage));
}
void FlagSet::BoolFunc(std::string name, std::string usage,
                       std::function<Error(std::string_view)> fn) {
  define(std::make_unique<FuncValue>(std::move(fn), true), std::move(name), std::move(usage));
}
void FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage) {
  define(std::move(value), std::move(name), std::move(usage));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return Errorf("no such flag -{}", name);
  // A refused text returns before actual_ is touched, so the flag does not count as set. The entry
  // made below points into formal_.
  if (Error err = it->second.value->Set(value)) return err;
  actual_.insert_or_assign(it->first, &it->second);
  return Error();
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : actual_) fn(*flag);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

void FlagSet::DefaultUsage() const {
  if (name_.empty()) {
    Output() << "Usage:\n";
  } else {
    Output() << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  VisitAll([this](const Flag& flag) {
    std::string line = "  -" + flag.name;
    auto [word, usage] = unquoteUsage(flag);
    if (!word.empty()) line += " " + word;
    // A one-letter flag without an argument word keeps its usage on the same line; any other
    // gets it on the next, indented so that 4- and 8-column tab stops both align.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(usage, "\n", "\n    \t");
    // default_value was recorded at definition, so the help shows the same default even after
    // parsing changed the variable. A zero default is left out: an integer flag prints nothing for
    // 0 and "(default 5)" for 5.
    if (flag.default_value != flag.value->ZeroString()) {
      if (flag.value->QuotesDefault()) {
        line += " (default " + Quote(flag.default_value) + ")";
      } else {
        line += " (default " + flag.default_value + ")";
      }
    }
    Output() << line << "\n";
  });
}

void FlagSet::usage() const {
  if (usage_) {
    usage_();
  } else {
    DefaultUsage();
  }
}

// Callers format the underlying error into the message first, since New wraps no cause: only its
// text reaches the caller of Parse.
Error FlagSet::fail(std::string message) {
  Output() << message << "\n";
  usage();
  return New(std::move(message));
}

// Stops at the first argument that is no flag and leaves the rest in args_: with an integer flag
// n, {"-n", "3", "file", "-x"} sets n and leaves {"file", "-x"}. After an error, flags already
// parsed keep their new values.
Error FlagSet::Parse(std::vector<std::string> args) {
  parsed_ = true;
  args_ = std::move(args);
  Error err;
  while (parseOne(err)) {
  }
  return err;
}

bool FlagSet::parseOne(Error& err) {
  if (args_.empty()) return false;
  // A copy, because the erase below would invalidate a reference into args_.
  const std::string arg = args_.front();
  // A lone "-" counts as an ordinary argument and stays in args_.
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = fail("bad flag syntax: " + arg);
    return false;
  }
  // From here on the flag is consumed even if its value is refused; bad syntax above leaves the
  // argument in place.
  args_.erase(args_.begin());

  bool hasValue = false;
  std::string value;
  // An "=" as the first character was refused above, so the name is never empty.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    // Only the first "=" separates: "-a=b=c" gives a the value "b=c", and "-a=" gives it an empty
    // value, which still counts as one.
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the program defined no flag of that name itself; the usage is printed
    // without an error message.
    if (name == "help" || name == "h") {
      usage();
      err = ErrHelp;
      return false;
    }
    err = fail("flag provided but not defined: -" + name);
    return false;
  }
  Flag& flag = it->second;

  // A boolean flag never takes the next argument: "-v false" sets v to true and leaves "false" as
  // an ordinary argument, so turning it off needs "-v=false".
  if (flag.value->IsBoolFlag()) {
    if (hasValue) {
      if (Error setErr = flag.value->Set(value)) {
        err = fail(fmt::format("invalid boolean value {} for -{}: {}", Quote(value), name, setErr));
        return false;
      }
    } else if (Error setErr = flag.value->Set("true")) {
      err = fail(fmt::format("invalid boolean flag {}: {}", name, setErr));
      return false;
    }
  } else {
    // The next argument is taken whatever it looks like, so "-n -3" gives n the value -3.
    if (!hasValue && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      hasValue = true;
    }
    if (!hasValue) {
      err = fail("flag needs an argument: -" + name);
      return false;
    }
    if (Error setErr = flag.value->Set(value)) {
      err = fail(fmt::format("invalid value {} for flag -{}: {}", Quote(value), name, setErr));
      return false;
    }
  }
  // Reached only after Set succeeded; a repeated flag replaces its own entry, and its last value
  // stands.
  actual_.insert_or_assign(flag.name, &flag);
  return true;
}

}  // namespace vls::base
