// Go's strconv.Quote: a text as a double-quoted literal, for error messages that show what was
// typed (`time: invalid duration "x"`, `invalid value "abc" for flag -n: parse error`).
//
// Printable runes (IsPrint) are kept as they are, so accented French text stays readable;
// `"` and `\` are backslashed; \a \b \f \n \r \t \v have their short escapes; other control
// characters (below U+0020, and U+007F) are written \xNN, other runes \uNNNN or \UNNNNNNNN
// (lower-case hex); each byte of invalid UTF-8 is written \xNN. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vls::base {

std::string Quote(std::string_view s);

}  // namespace vls::base
