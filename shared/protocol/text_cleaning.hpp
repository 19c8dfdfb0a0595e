// The two cleanings of texts typed by people (help requests, replies, technicians' texts).
//
// Control characters here are the wider set of typed texts: below U+0020, U+007F to U+009F, and
// the separators U+2028 and U+2029. Bytes of invalid UTF-8 come out as U+FFFD, so the result is
// always valid UTF-8. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vls::protocol {

// One line: control characters become spaces, then every run of white space (Unicode, the
// no-break space included) becomes one space and none is left at either end.
std::string CleanLine(std::string_view text);

// A block of lines: CR LF becomes LF, each line is cleaned as above (a lone CR becomes a
// space), of each run of empty lines only the first is kept, and empty lines at either end are
// dropped.
std::string CleanBlock(std::string_view text);

}  // namespace vls::protocol
