// Small text cuts shared by the executors' French reports. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vls::core {

// `text` with its surrounding blanks removed, cut before its first CR or LF, and kept to at most
// `n` characters (code points).
std::string firstLine(std::string_view text, size_t n);

// The lines of the trimmed `text`; when there are more than `n`, "…" as a first line followed
// by the last `n` lines; joined with LF.
std::string tailLines(std::string_view text, size_t n);

// `text` with its first character (a whole Unicode character) in upper case.
std::string upperFirst(std::string_view text);

// `text` cut to its first `n` characters (code points).
std::string cutRunes(std::string_view text, size_t n);

}  // namespace vls::core
