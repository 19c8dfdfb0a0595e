// The text of what a program printed, as UTF-8 for the technician.
//
// Programs write what they like: UTF-8 (our own scripts switch the console to it), the OEM code
// page (console programs that were not told otherwise, for instance accented letters in French
// messages of Windows tools), sometimes bytes that fit neither. decodeOutput:
//   1. drops a leading UTF-8 byte-order mark (only when at least 3 bytes are present);
//   2. keeps an empty or valid UTF-8 text unchanged;
//   3. otherwise reads the bytes in the OEM code page (to UTF-16) and writes that as UTF-8, an
//      unpaired surrogate becoming U+FFFD;
//   4. when that conversion fails or gives no character, keeps the bytes and replaces each run
//      of invalid UTF-8 by one "?".
//
// Pure apart from the code-page facility; any thread.
#pragma once

#include <string>
#include <string_view>

#include "agent/internal/platform/code_pages.hpp"

namespace vls::core {

std::string decodeOutput(std::string_view bytes, const platform::CodePages& codePages);

// `text` as UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace vls::core
