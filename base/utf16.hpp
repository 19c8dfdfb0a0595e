// UTF-16, the text form of the Windows API, to and from UTF-8.
//
// Like Go's unicode/utf16: nothing is an error. A lone surrogate in UTF-16 decodes as U+FFFD;
// an invalid UTF-8 byte encodes as U+FFFD (see utf8.hpp). Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace vls::base {

// `text` (UTF-16) as UTF-8.
std::string DecodeUTF16(std::u16string_view text);

// `text` (UTF-8) as UTF-16; a rune above U+FFFF becomes a surrogate pair.
std::u16string EncodeUTF16(std::string_view text);

}  // namespace vls::base
