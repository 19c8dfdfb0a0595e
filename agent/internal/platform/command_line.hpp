// Windows command lines: one string that the started program splits into its arguments.
//
// Splitting follows the rules of the Microsoft C runtime (2008 and later), which most programs
// use and which CommandLineToArgvW shares except for one case noted below:
// - arguments are separated by runs of spaces and tabs;
// - the first argument, the program name, ends at the first space or tab outside double quotes;
//   its quotes are removed and its backslashes are always literal;
// - in the other arguments, 2n backslashes before a double quote give n backslashes and the
//   quote opens or closes a quoted part; 2n+1 backslashes before a quote give n backslashes and
//   a literal quote; backslashes before anything else are literal;
// - inside a quoted part, two double quotes give one literal quote and the part goes on
//   (CommandLineToArgvW ends the part there);
// - a quoted part left open runs to the end of the line.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vls::platform {

// The arguments of `command_line`, the program name first; none for an empty line.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// `arg` written so that the rules above read it back unchanged: as it is when it holds no
// space, tab, quote or backslash; between quotes when it holds a blank; quotes and the
// backslashes before them escaped (Go's syscall.EscapeArg). "" for an empty argument gives `""`.
std::string EscapeArg(std::string_view arg);

// The command line of `args`, the program name first, joined by single spaces (Go's
// makeCmdLine). The program name follows its own rule: between quotes when it holds a blank
// or is empty, never escaped; one holding a double quote cannot be written (no Windows path
// does) and gives ErrInvalidParameter. No arguments give "".
base::Result<std::string> BuildCommandLine(const std::vector<std::string>& args);

}  // namespace vls::platform
