/*
 * Drives the parser from the outside: argument lists go through Parse, and the resulting values,
 * left-over arguments, error text and captured output are compared with what is expected. An Error
 * tests as true when it holds a failure, so EXPECT_FALSE around Parse asserts success. The table
 * tests build a new CommandFlags for each case, so no case sees values set by another. The tests
 * of usage layout, callbacks and caller-owned variables define their own sets, and definition
 * mistakes run as death tests because they abort the process.
 */
#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

namespace vls::base {
namespace {

using Args = std::vector<std::string>;

// The flags of a typical command, with their output captured.
struct CommandFlags {
  // The set name is visible to the tests: the help test looks for it in "Usage of upgrade:".
  CommandFlags() : set("upgrade") {
    // Without this, messages and usage would go to std::cerr and the tests could not compare them.
    set.SetOutput(&out);
    dataDir = set.String("data-dir", "", "répertoire de données");
    verbose = set.Bool("v", false, "détails");
    count = set.Int("n", 0, "nombre");
    parent = set.Uint("parent", 0, "PID du service");
    timeout = set.Duration("timeout", 90s, "délai de connexion après redémarrage");
  }
  // Declared before `set` so that it is destroyed after it: members go in reverse order, and the
  // set keeps a raw pointer to this stream.
  std::ostringstream out;
  FlagSet set;
  // These pointers lead to values owned by `set`, so they can be read after Parse for as long as
  // the struct lives. FlagSet cannot be copied, hence neither can this struct, and the pointers
  // cannot end up referring to another object's set.
  std::string* dataDir;
  bool* verbose;
  int64_t* count;
  uint64_t* parent;
  Duration* timeout;
};

TEST(Flags, EveryFormSetsItsFlag) {
  // One command line and the state it must leave. A flag that `args` does not mention is expected
  // to keep the default given in CommandFlags.
  struct Case {
    Args args;
    std::string dataDir;
    bool verbose;
    int64_t count;
    Args rest;
  };
  // Two cases to trace: in {"-data-dir", "-v"} the string flag consumes "-v" as its text, so
  // `verbose` stays false; "-n=017" is read in base 8, 1*8 + 7 = 15, while "-n=0x1F" gives 1*16 +
  // 15 = 31.
  const Case cases[] = {
      {{}, "", false, 0, {}},
      {{"-data-dir", "C:\\x"}, "C:\\x", false, 0, {}},
      {{"--data-dir", "C:\\x"}, "C:\\x", false, 0, {}},
      {{"-data-dir=C:\\x"}, "C:\\x", false, 0, {}},
      {{"--data-dir=a=b"}, "a=b", false, 0, {}},  // only the first "=" separates
      {{"-data-dir="}, "", false, 0, {}},         // an empty value is a value
      {{"-data-dir", "-v"}, "-v", false, 0, {}},  // the next argument, even with a dash
      {{"-v"}, "", true, 0, {}},
      {{"--v"}, "", true, 0, {}},
      {{"-v=true"}, "", true, 0, {}},
      {{"-v", "-v=false"}, "", false, 0, {}},  // the last one wins
      {{"-v=0"}, "", false, 0, {}},
      {{"-v=T"}, "", true, 0, {}},
      {{"-v", "false"}, "", true, 0, {"false"}},  // a boolean never takes the next argument
      {{"-n", "-5", "x"}, "", false, -5, {"x"}},
      {{"-n=0x1F"}, "", false, 31, {}},
      {{"-n=0o17"}, "", false, 15, {}},
      {{"-n=017"}, "", false, 15, {}},  // a leading zero means octal
      {{"-n=0b101"}, "", false, 5, {}},
      {{"-n=1_000"}, "", false, 1000, {}},
      {{"-n=+7"}, "", false, 7, {}},
      {{"-n=-9223372036854775808"}, "", false, INT64_MIN, {}},
  };
  for (const auto& c : cases) {
    CommandFlags f;
    EXPECT_FALSE(f.set.Parse(c.args)) << testing::PrintToString(c.args);
    EXPECT_EQ(*f.dataDir, c.dataDir) << testing::PrintToString(c.args);
    EXPECT_EQ(*f.verbose, c.verbose) << testing::PrintToString(c.args);
    EXPECT_EQ(*f.count, c.count) << testing::PrintToString(c.args);
    EXPECT_EQ(f.set.Args(), c.rest) << testing::PrintToString(c.args);
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(Flags, ParsingStopsAtTheFirstNonFlag) {
  // Each pair is the input and the arguments expected to remain. In {"--", "--"} the first "--"
  // ends the flags and is dropped, so the second survives as a plain argument.
  const std::pair<Args, Args> cases[] = {
      {{"-v", "install", "-n", "3"}, {"install", "-n", "3"}},
      {{"-v", "--", "-n", "3"}, {"-n", "3"}},  // "--" is consumed
      {{"--", "--"}, {"--"}},
      {{"-v", "-", "-n", "3"}, {"-", "-n", "3"}},  // a lone "-" is kept
      {{"", "-v"}, {"", "-v"}},
  };
  for (const auto& [args, rest] : cases) {
    CommandFlags f;
    EXPECT_FALSE(f.set.Parse(args));
    EXPECT_EQ(f.set.Args(), rest) << testing::PrintToString(args);
    EXPECT_EQ(f.set.NArg(), rest.size());
    // Several cases have "-n 3" after the stopping point; a count still at 0 proves that those
    // arguments were left alone, not parsed and also kept.
    EXPECT_EQ(*f.count, 0);
  }
  CommandFlags f;
  ASSERT_FALSE(f.set.Parse({"-v", "a", "b"}));
  EXPECT_EQ(f.set.Arg(0), "a");
  EXPECT_EQ(f.set.Arg(1), "b");
  // Two arguments remain, so index 2 is one past the end; Arg checks the bound and may be called
  // without looking at NArg first.
  EXPECT_EQ(f.set.Arg(2), "");
}

TEST(Flags, ValuesOfNumbersAndDurations) {
  CommandFlags f;
  // 4294967296 is 2^32, one more than 32 bits can hold, so a narrower value type would fail here.
  ASSERT_FALSE(f.set.Parse({"-parent", "4294967296", "-timeout", "1m30s"}));
  EXPECT_EQ(*f.parent, 4294967296u);  // 64 bits wide; range checks are the caller's
  EXPECT_EQ(*f.timeout, 90s);

  CommandFlags g;
  ASSERT_FALSE(g.set.Parse({"-parent=18446744073709551615", "-timeout=5m"}));
  // The largest accepted value; one more is a "value out of range" case in the error table.
  EXPECT_EQ(*g.parent, UINT64_MAX);
  EXPECT_EQ(*g.timeout, 5min);
}

TEST(Flags, ErrorTextsArePrintedThenTheUsage) {
  // The expected texts are raw strings. In the "x\n" case the input holds a real newline while the
  // message holds a backslash and an "n", because the value is quoted with escapes. The two range
  // cases for -n lie just outside int64_t: 2^63 and -2^63 - 1. "08" is a parse error because the
  // leading zero selects octal, which has no digit 8.
  const std::pair<Args, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-V"}, "flag provided but not defined: -V"},  // names are case-sensitive
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-data-dir"}, "flag needs an argument: -data-dir"},
      {{"-v", "--n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, R"(invalid value "abc" for flag -n: parse error)"},
      {{"-n="}, R"(invalid value "" for flag -n: parse error)"},
      {{"-n=1__0"}, R"(invalid value "1__0" for flag -n: parse error)"},
      {{"-n=_1"}, R"(invalid value "_1" for flag -n: parse error)"},
      {{"-n=0x"}, R"(invalid value "0x" for flag -n: parse error)"},
      {{"-n=08"}, R"(invalid value "08" for flag -n: parse error)"},
      {{"-n=9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -n: value out of range)"},
      {{"-n=-9223372036854775809"},
       R"(invalid value "-9223372036854775809" for flag -n: value out of range)"},
      {{"-parent=-1"}, R"(invalid value "-1" for flag -parent: parse error)"},
      {{"-parent=18446744073709551616"},
       R"(invalid value "18446744073709551616" for flag -parent: value out of range)"},
      {{"-timeout", "90"}, R"(invalid value "90" for flag -timeout: parse error)"},
      {{"-timeout=x\n"}, R"(invalid value "x\n" for flag -timeout: parse error)"},
      {{"-v=oui"}, R"(invalid boolean value "oui" for -v: parse error)"},
      {{"-v="}, R"(invalid boolean value "" for -v: parse error)"},
  };
  for (const auto& [args, message] : cases) {
    CommandFlags f;
    Error err = f.set.Parse(args);
    ASSERT_TRUE(err) << testing::PrintToString(args);
    EXPECT_EQ(err.message(), message);
    EXPECT_FALSE(Is(err, ErrHelp));
    EXPECT_EQ(ExitCodeForFlagError(err), 2);

    std::ostringstream usage;
    // Sends a second copy of the usage to another stream, leaving `f.out` with what Parse wrote.
    // The expected output is then built from the message and this copy, so the table need not
    // change when the layout does.
    f.set.SetOutput(&usage);
    f.set.DefaultUsage();
    EXPECT_EQ(f.out.str(), message + "\n" + usage.str());
  }
}

TEST(Flags, HelpRequestPrintsTheUsageAndReturnsErrHelp) {
  // The last case shows that an earlier valid flag does not prevent the help request, and that a
  // value after "=" is ignored for it.
  for (const Args& args :
       {Args{"-h"}, Args{"--h"}, Args{"-help"}, Args{"--help"}, Args{"-v", "-help=x"}}) {
    CommandFlags f;
    Error err = f.set.Parse(args);
    EXPECT_TRUE(Is(err, ErrHelp)) << testing::PrintToString(args);
    EXPECT_EQ(err.message(), "flag: help requested");
    EXPECT_EQ(ExitCodeForFlagError(err), 0);
    // rfind with start position 0 can only match at the beginning, so this is a prefix test: no
    // error line may precede the usage.
    EXPECT_EQ(f.out.str().rfind("Usage of upgrade:\n", 0), 0u);
  }
  // A command that defines -h itself gets it as an ordinary flag.
  FlagSet set("tray");
  // Defining the name turns off the built-in meaning of "-h", so Parse succeeds and sets the
  // value.
  bool* h = set.Bool("h", false, "aide");
  EXPECT_FALSE(set.Parse({"-h"}));
  EXPECT_TRUE(*h);
}

TEST(Flags, UsageTextHasGoLayout) {
  std::ostringstream out;
  // Names sort by byte value, capitals before small letters, which is why "Z" comes before
  // "expected-version" in the expected text. A new flag must be placed there by that order,
  // wherever it is defined here.
  FlagSet set("vls-agent upgrade");
  set.SetOutput(&out);
  set.Bool("A", false, "for bootstrapping, allow 'any' type");
  set.Bool("Alongflagname", false, "disable bounds checking");
  set.Bool("C", true, "a boolean defaulting to true");
  set.String("D", "", "set relative `path` for local imports");
  set.String("E", "0", "issue 23543");
  set.String("M", "", "a multiline\nhelp\nstring");
  set.Int("N", 27, "a non-zero int");
  set.Bool("O", true, "a flag\nmultiline help string");
  set.Int("Z", 0, "an int that defaults to zero");
  set.String("expected-version", "0.3.21", "version exacte du nouvel exécutable");
  // "f" has one letter but shows the type word "value", so its usage goes on the next line; "g" is
  // boolean, has no type word and stays on one line.
  set.Func("f", "a func", [](std::string_view) { return Error(); });
  set.BoolFunc("g", "a bool func", [](std::string_view) { return Error(); });
  set.Duration("maxT", 0s, "set `timeout` for dial");
  set.Uint("parent", 0, "PID du service");
  set.Duration("timeout", 90s, "délai de connexion après redémarrage");
  set.String("w", "a\"b", "quoted `` default");  // an empty back-quoted word: no word
  set.DefaultUsage();
  EXPECT_EQ(out.str(),
            "Usage of vls-agent upgrade:\n"
            "  -A\tfor bootstrapping, allow 'any' type\n"
            "  -Alongflagname\n"
            "    \tdisable bounds checking\n"
            "  -C\ta boolean defaulting to true (default true)\n"
            "  -D path\n"
            "    \tset relative path for local imports\n"
            "  -E string\n"
            "    \tissue 23543 (default \"0\")\n"
            "  -M string\n"
            "    \ta multiline\n"
            "    \thelp\n"
            "    \tstring\n"
            "  -N int\n"
            "    \ta non-zero int (default 27)\n"
            "  -O\ta flag\n"
            "    \tmultiline help string (default true)\n"
            "  -Z int\n"
            "    \tan int that defaults to zero\n"
            "  -expected-version string\n"
            "    \tversion exacte du nouvel exécutable (default \"0.3.21\")\n"
            "  -f value\n"
            "    \ta func\n"
            "  -g\ta bool func\n"
            "  -maxT timeout\n"
            "    \tset timeout for dial\n"
            "  -parent uint\n"
            "    \tPID du service\n"
            "  -timeout duration\n"
            "    \tdélai de connexion après redémarrage (default 1m30s)\n"
            "  -w\tquoted  default (default \"a\\\"b\")\n");
}

TEST(Flags, UsageCanBeReplaced) {
  std::ostringstream out;
  FlagSet set("run");
  set.SetOutput(&out);
  set.String("data-dir", "", "répertoire");
  // The replacement gets no stream argument and writes to `out` itself. Parse still prints the
  // error message first; for a help request there is only the usage.
  set.SetUsage([&] { out << "usage de run\n"; });
  EXPECT_TRUE(set.Parse({"-nope"}));
  EXPECT_EQ(out.str(), "flag provided but not defined: -nope\nusage de run\n");
  out.str("");
  EXPECT_TRUE(Is(set.Parse({"-help"}), ErrHelp));
  EXPECT_EQ(out.str(), "usage de run\n");

  FlagSet unnamed("");
  unnamed.SetOutput(&out);
  out.str("");
  unnamed.DefaultUsage();
  EXPECT_EQ(out.str(), "Usage:\n");
}

TEST(Flags, FuncFlagsSeeEveryOccurrence) {
  std::ostringstream out;
  FlagSet set("cmd");
  set.SetOutput(&out);
  Args seen;
  // The returned error supplies the end of the "invalid value" message. "bad" returns before the
  // append, so a refused text is not recorded.
  set.Func("tag", "étiquette", [&](std::string_view v) -> Error {
    if (v == "bad") return New("étiquette refusée");
    seen.emplace_back(v);
    return Error();
  });
  // The text after "=" arrives unchecked: "off" is not a boolean the parser would need to
  // recognise, yet the callback receives it.
  set.BoolFunc("trace", "trace", [&](std::string_view v) -> Error {
    seen.push_back("trace=" + std::string(v));
    return Error();
  });
  ASSERT_FALSE(set.Parse({"-tag", "a", "-trace", "--tag=b", "-trace=off"}));
  EXPECT_EQ(seen, (Args{"a", "trace=true", "b", "trace=off"}));
  Error err = set.Parse({"-tag=bad"});
  EXPECT_EQ(err.message(), R"(invalid value "bad" for flag -tag: étiquette refusée)");
}

TEST(Flags, LookupVisitAndSet) {
  CommandFlags f;
  ASSERT_FALSE(f.set.Parse({"-v", "-n=3", "-data-dir", "d", "-n", "4"}));
  EXPECT_TRUE(f.set.Parsed());
  // Six arguments but three distinct flags: -n is given twice and counted once, since set flags
  // are kept in a map by name.
  EXPECT_EQ(f.set.NFlag(), 3u);
  Args visited;
  f.set.Visit([&](const Flag& flag) { visited.push_back(flag.name); });
  EXPECT_EQ(visited, (Args{"data-dir", "n", "v"}));  // by name, each once
  visited.clear();
  f.set.VisitAll([&](const Flag& flag) { visited.push_back(flag.name); });
  EXPECT_EQ(visited, (Args{"data-dir", "n", "parent", "timeout", "v"}));

  const Flag* timeout = f.set.Lookup("timeout");
  ASSERT_NE(timeout, nullptr);
  // The default is kept as text made by String() at definition, so 90s reads "1m30s" here.
  EXPECT_EQ(timeout->default_value, "1m30s");
  EXPECT_EQ(timeout->usage, "délai de connexion après redémarrage");
  EXPECT_EQ(timeout->value->String(), "1m30s");
  EXPECT_EQ(f.set.Lookup("absent"), nullptr);

  // Set writes to the same value that `f.timeout` points to, and the flag then counts as set,
  // taking NFlag from 3 to 4.
  EXPECT_FALSE(f.set.Set("timeout", "10s"));
  EXPECT_EQ(*f.timeout, 10s);
  EXPECT_EQ(f.set.NFlag(), 4u);
  EXPECT_EQ(f.set.Set("absent", "1").message(), "no such flag -absent");
  // Set returns the value's own error; the `invalid value ... for flag` wording is added by Parse.
  EXPECT_EQ(f.set.Set("n", "x").message(), "parse error");
}

TEST(Flags, VarFormsWriteIntoTheCallersVariables) {
  // `url` and `on` start with values other than their defaults, so the checks before Parse can
  // tell that the definitions wrote to them. The variables are declared before `set` and so
  // outlive it.
  std::string url = "ignored";
  bool on = true;
  int64_t level = 0;
  uint64_t pid = 0;
  Duration wait{};
  FlagSet set("install");
  set.StringVar(&url, "server-url", "", "URL de la gateway");
  set.BoolVar(&on, "on", false, "");
  set.Int64Var(&level, "level", 2, "");
  set.Uint64Var(&pid, "pid", 0, "");
  set.DurationVar(&wait, "wait", 5s, "");
  EXPECT_EQ(url, "");  // the default is written at definition
  EXPECT_FALSE(on);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(wait, 5s);
  ASSERT_FALSE(set.Parse(
      {"--server-url", "https://gw.example", "-on", "-level=-3", "-pid=0x10", "-wait=1.5s"}));
  EXPECT_EQ(url, "https://gw.example");
  EXPECT_TRUE(on);
  EXPECT_EQ(level, -3);
  EXPECT_EQ(pid, 16u);
  EXPECT_EQ(wait, 1500ms);
}

TEST(FlagsDeathTest, RedefinitionIsAProgrammingError) {
  // The block runs in a child process that must die, and the second argument is a regular
  // expression searched for in its stderr. The second definition uses another type, showing that
  // the name alone causes the clash.
  EXPECT_DEATH(
      {
        FlagSet set("run");
        set.String("x", "", "");
        set.Bool("x", false, "");
      },
      "run flag redefined: x");
  EXPECT_DEATH(
      {
        FlagSet set("run");
        set.String("a=b", "", "");
      },
      "contains =");
}

}  // namespace
}  // namespace vls::base
