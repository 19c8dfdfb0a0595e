// Hexadecimal text of bytes (Go's encoding/hex). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::base {

// Lower-case hexadecimal form of `bytes`, two digits a byte (Go's hex.EncodeToString).
std::string HexEncode(std::string_view bytes);

// The bytes of a hexadecimal text, digits of either case (Go's hex.DecodeString). Fails with
// "encoding/hex: invalid byte: U+0067 'g'" at the first byte that is not a digit, else with
// "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view hex);

}  // namespace vls::base
