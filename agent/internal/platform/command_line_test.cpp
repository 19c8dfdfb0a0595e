/*
 * Checks splitting, escaping and building of command lines, first against tables of literal cases,
 * then as a round trip. The tables pin the exact text or arguments for each rule; the round trip
 * builds a line with BuildCommandLine and expects SplitCommandLine to return the same arguments,
 * for fixed lists and for generated ones. A change made to both directions alike could still pass
 * the round trip, so the tables are needed too.
 */
#include "agent/internal/platform/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

using ::testing::ElementsAreArray;

struct SplitCase {
  std::string line;
  std::vector<std::string> args;
};

TEST(SplitCommandLine, FollowsTheRulesOfTheCRuntime) {
  const SplitCase cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},
      {"prog \t a\tb \t", {"prog", "a", "b"}},
      // The program name: quotes anywhere, backslashes always literal.
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(C:\dir\"x y"\p.exe a)", {R"(C:\dir\x y\p.exe)", "a"}},
      {R"("C:\dir\\" a)", {R"(C:\dir\\)", "a"}},
      {R"(C:\a\"b c)", {R"(C:\a\b c)"}},
      {" prog a", {"", "prog", "a"}},
      // Quoted parts.
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(prog "" x)", {"prog", "", "x"}},
      {R"(prog "")", {"prog", ""}},
      {R"(prog "open to the end)", {"prog", "open to the end"}},
      // Backslashes.
      {R"(prog a\\b)", {"prog", R"(a\\b)"}},
      {R"(prog a\)", {"prog", R"(a\)"}},
      {R"(prog a\"b)", {"prog", R"(a"b)"}},
      {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
      {R"(prog \")", {"prog", R"(")"}},
      {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
      // Two quotes inside a quoted part: one literal quote, and the part goes on.
      {R"(prog "a""b")", {"prog", R"(a"b)"}},
      {R"(prog "a""b c")", {"prog", R"(a"b c)"}},
      {R"(prog a""b)", {"prog", "ab"}},
      // The command line of a cmd.exe script run: /c ""path""
      {R"("C:\W\System32\cmd.exe" /d /s /c ""C:\S\x.cmd"")",
       {R"(C:\W\System32\cmd.exe)", "/d", "/s", "/c", R"(C:\S\x.cmd)"}},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed line tells which case failed.
  for (const SplitCase& c : cases) {
    EXPECT_THAT(SplitCommandLine(c.line), ElementsAreArray(c.args)) << c.line;
  }
}

struct EscapeCase {
  std::string arg;
  std::string escaped;
};

TEST(EscapeArg, QuotesAndEscapesOnlyWhatNeedsIt) {
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\dir\x)", R"(C:\dir\x)"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(C:\My Dir\)", R"("C:\My Dir\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(EscapeArg(c.arg), c.escaped) << c.arg;
}

TEST(BuildCommandLine, WritesTheProgramNameByItsOwnRule) {
  auto line = BuildCommandLine({R"(C:\My Dir\)", "x"});
  ASSERT_TRUE(line);
  // A trailing backslash before the closing quote is not doubled: the program-name rule has
  // no escapes.
  EXPECT_EQ(*line, R"("C:\My Dir\" x)");
  EXPECT_EQ(BuildCommandLine({}).value(), "");
  EXPECT_EQ(BuildCommandLine({""}).value(), R"("")");
  EXPECT_EQ(BuildCommandLine({R"(C:\W\powershell.exe)", "-File", R"(C:\a b\s.ps1)"}).value(),
            R"(C:\W\powershell.exe -File "C:\a b\s.ps1")");
}

TEST(BuildCommandLine, RefusesAProgramNameWithAQuote) {
  auto line = BuildCommandLine({R"(a"b)", "x"});
  // Ends the test if the call succeeded, so that error() is read only from a failed result.
  ASSERT_FALSE(line);
  EXPECT_TRUE(base::Is(line.error(), ErrInvalidParameter));
}

TEST(BuildCommandLine, SplitsBackToTheSameArguments) {
  // Empty arguments need their quotes to survive: two empty strings are written as two pairs of
  // quotes, whereas without them the line would be one space and split into a single empty program
  // name.
  const std::vector<std::vector<std::string>> fixed = {
      {R"(C:\Program Files\x.exe)", "a b", "", R"(a"b)", R"(a\\b)", R"(trailing\)",
       R"(trail space\)", R"(\")", "\t", R"(a\"b c)", R"(""")"},
      {"prog"},
      {"", ""},
  };
  for (const auto& args : fixed) {
    auto line = BuildCommandLine(args);
    ASSERT_TRUE(line);
    EXPECT_THAT(SplitCommandLine(*line), ElementsAreArray(args)) << *line;
  }

  // Every mix of the characters that matter, drawn with a fixed seed.
  std::mt19937 random(20240521);
  // The program name's alphabet has no double quote, because BuildCommandLine refuses one there
  // and the assertion on the result would fail.
  const std::string program_chars = "a \\";
  const std::string arg_chars = "a \t\"\\";
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> args;
    // Plain remainders of the generator's output, which the C++ standard fixes, draw the same
    // lists everywhere, as a standard distribution need not. There are 1 to 4 arguments, so the
    // program name is always present.
    size_t count = 1 + random() % 4;
    for (size_t i = 0; i < count; ++i) {
      const std::string& alphabet = i == 0 ? program_chars : arg_chars;
      std::string arg;
      // Lengths run from 0 to 6, which covers empty arguments and runs of backslashes before a
      // quote or at the end.
      size_t length = random() % 7;
      for (size_t j = 0; j < length; ++j) arg += alphabet[random() % alphabet.size()];
      args.push_back(arg);
    }
    auto line = BuildCommandLine(args);
    ASSERT_TRUE(line);
    ASSERT_THAT(SplitCommandLine(*line), ElementsAreArray(args)) << "[" << *line << "]";
  }
}

}  // namespace
}  // namespace vls::platform
