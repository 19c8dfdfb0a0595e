// The quoting used in the error texts of time and duration parsing.
//
// Internal to base/time*.cpp and base/duration.cpp. It reproduces the quoting of Go's time
// package, so that error texts read exactly as a Go peer would write them.
#pragma once

#include <string>
#include <string_view>

namespace vls::base::detail {

// `text` between double quotes: '"' and '\' escaped with a backslash, every byte below 0x20 or
// above 0x7F written as \xNN (lower-case hex), everything else as is.
std::string QuoteTimeText(std::string_view text);

}  // namespace vls::base::detail
