// One path segment of a URL made from an outside text (a session id), so that the text can
// never name another path.
#pragma once

#include <string>
#include <string_view>

namespace vls::netpath {

// `text` with every byte but the unreserved letters, digits, "-", ".", "_" and "~" written as
// %XX (upper-case hexadecimal): "/", "?", "#", "%" and "\" cannot leave the segment. An empty
// text, "." or ".." still names no segment of its own: callers refuse them (NamesOneSegment).
std::string EscapePathSegment(std::string_view text);

// Whether `text`, escaped, names one segment of its own: not empty, ".", or "..".
bool NamesOneSegment(std::string_view text);

}  // namespace vls::netpath
