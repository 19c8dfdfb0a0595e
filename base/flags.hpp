// A command-line flag parser with the forms, messages and usage text of Go's flag package
// (ContinueOnError: every failure is returned, the caller picks the exit code).
//
//   FlagSet flags("run");
//   std::string* dataDir = flags.String("data-dir", "", "répertoire de données de l'agent");
//   uint64_t* parent = flags.Uint("parent", 0, "PID du service");
//   if (Error err = flags.Parse(args)) return ExitCodeForFlagError(err);
//
// Accepted forms: "-name", "--name", "-name=value", "--name=value", "-name value" (not for
// booleans, which take "-name" for true or "-name=false"). Parsing stops before the first
// argument that is not a flag, before a lone "-", and after "--" (which is consumed); what is
// left is `Args()`.
//
// On a failure the message is written to the output followed by the usage (the Usage function,
// by default "Usage of NAME:" and PrintDefaults), and returned as the error:
//   flag provided but not defined: -x          bad flag syntax: ---x
//   flag needs an argument: -x                 invalid value "abc" for flag -n: parse error
//   invalid boolean value "x" for -v: parse error
//   invalid value "99999999999999999999" for flag -n: value out of range
// "-h" and "-help" (one or two dashes), when no such flag is defined, print the usage and return
// ErrHelp.
//
// A FlagSet is used by one thread. The pointers its definitions return stay valid as long as the
// FlagSet lives. Defining a flag twice, or a name that starts with "-" or holds "=", is a
// programming error: the message is printed and the process aborts.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::base {

// Returned by Parse when help was asked for ("-h", "-help") and no such flag is defined.
inline const Error ErrHelp = New("flag: help requested");

// The exit code of a command whose flags failed to parse: 0 for a help request, 2 otherwise.
inline int ExitCodeForFlagError(const Error& err) { return Is(err, ErrHelp) ? 0 : 2; }

// The value behind a flag. Implement it for a flag kind of one's own and define the flag with
// FlagSet::Var.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // The current value as text (shown as the default in PrintDefaults).
  virtual std::string String() const = 0;
  // Sets the value from the text given on the command line; an error is reported by Parse as
  // `invalid value "TEXT" for flag -NAME: ERROR`.
  virtual Error Set(std::string_view text) = 0;
  // A boolean flag takes no separate argument: "-name" sets it with "true".
  virtual bool IsBoolFlag() const { return false; }
  // The word shown after the name in PrintDefaults when the usage has no back-quoted word.
  virtual std::string_view TypeName() const { return "value"; }
  // String() of the zero value of the kind: a default equal to it is not shown.
  virtual std::string ZeroString() const { return ""; }
  // Whether PrintDefaults shows the default quoted, as Go does for string flags.
  virtual bool QuotesDefault() const { return false; }
};

struct Flag {
  std::string name;
  std::string usage;
  FlagValue* value;           // owned by the FlagSet
  std::string default_value;  // value->String() when the flag was defined
};

class FlagSet {
 public:
  // `name` appears in the default usage: "Usage of NAME:".
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Definitions. The first form returns a pointer to a value owned by the FlagSet; the Var
  // form writes into the caller's variable, which must outlive the FlagSet's use.
  std::string* String(std::string name, std::string def, std::string usage);
  void StringVar(std::string* target, std::string name, std::string def, std::string usage);
  bool* Bool(std::string name, bool def, std::string usage);
  void BoolVar(bool* target, std::string name, bool def, std::string usage);
  // Go's int and uint, 64 bits wide on the target. Values take Go's literal forms: an optional
  // sign (Int), decimal, "0x" hex, "0o" or leading-"0" octal, "0b" binary, "_" between digits.
  int64_t* Int(std::string name, int64_t def, std::string usage);
  void IntVar(int64_t* target, std::string name, int64_t def, std::string usage);
  int64_t* Int64(std::string name, int64_t def, std::string usage);
  void Int64Var(int64_t* target, std::string name, int64_t def, std::string usage);
  uint64_t* Uint(std::string name, uint64_t def, std::string usage);
  void UintVar(uint64_t* target, std::string name, uint64_t def, std::string usage);
  uint64_t* Uint64(std::string name, uint64_t def, std::string usage);
  void Uint64Var(uint64_t* target, std::string name, uint64_t def, std::string usage);
  // Values in Go's duration text ("90s", "1m30s"), shown with FormatDuration.
  base::Duration* Duration(std::string name, base::Duration def, std::string usage);
  void DurationVar(base::Duration* target, std::string name, base::Duration def, std::string usage);
  // `fn` is called with the text each time the flag is given; its error fails the parse.
  void Func(std::string name, std::string usage, std::function<Error(std::string_view)> fn);
  // Like Func, for a flag without an argument: `fn` gets "true", or the text after "=".
  void BoolFunc(std::string name, std::string usage, std::function<Error(std::string_view)> fn);
  void Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage);

  // Parses `args` (the arguments after the command word). See the file comment.
  Error Parse(std::vector<std::string> args);
  bool Parsed() const { return parsed_; }

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // The i-th argument left, or "" when there is none.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  // How many flags were set.
  size_t NFlag() const { return actual_.size(); }

  // The flag of that name, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // Sets a flag as if it had been given; "no such flag -NAME" for an unknown name.
  Error Set(std::string_view name, std::string_view value);
  // The flags that were set, or all of them, in the order of their names.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;

  // Where messages and the usage go; std::cerr by default. Not owned.
  void SetOutput(std::ostream* out) { output_ = out; }
  std::ostream& Output() const;
  // Replaces the usage printed on a failure or a help request.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // The default usage: "Usage of NAME:\n" then PrintDefaults.
  void DefaultUsage() const;
  // One entry per flag, by name: "  -name type" then the usage on the same line after a tab for
  // a one-letter name without type word, otherwise on the next line after "    \t"; then
  // " (default ...)" unless the default is the zero value of its kind.
  void PrintDefaults() const;

 private:
  template <typename V, typename T>
  T* defineOwned(std::string name, T def, std::string usage);
  void define(std::unique_ptr<FlagValue> value, std::string name, std::string usage);
  // Parses one flag from the front of args_; false when parsing stops here.
  bool parseOne(Error& err);
  Error fail(std::string message);
  void usage() const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, const Flag*, std::less<>> actual_;
  std::vector<std::unique_ptr<FlagValue>> values_;
  // Storage of the values defined without a caller's variable.
  std::vector<std::shared_ptr<void>> storage_;
  std::vector<std::string> args_;
  bool parsed_ = false;
  std::ostream* output_ = nullptr;
  std::function<void()> usage_;
};

}  // namespace vls::base
