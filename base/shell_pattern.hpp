// Shell patterns, as Go's path.Match reads them: "*" any run of characters other than "/", "?"
// one character other than "/", "[...]" a class ("[^...]" or "[!...]" its complement, ranges
// "a-z"), "\" quoting the next character. Characters are runes of UTF-8 text.
//
// Pure, any thread.
#pragma once

#include <string_view>

namespace vls::base {

// Whether `name` matches the whole `pattern`; a malformed pattern (an unclosed class, a class
// or range missing a bound, a trailing "\") matches nothing.
bool MatchShellPattern(std::string_view pattern, std::string_view name);

}  // namespace vls::base
