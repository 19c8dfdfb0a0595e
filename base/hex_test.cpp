/*
 * Pins the digits that HexEncode writes, the bytes that HexDecode reads back from either case, and
 * the exact wording of its errors.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

TEST(Hex, EncodeAndDecode) {
  // The explicit length keeps all six bytes; built from the literal alone, the string would end at
  // the leading zero byte.
  const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
  EXPECT_EQ(HexEncode(bytes), "00017f80abff");
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexDecode("00017f80abff").value(), bytes);
  EXPECT_EQ(HexDecode("00017F80ABFF").value(), bytes);
  EXPECT_EQ(HexDecode("").value(), "");
}

TEST(Hex, DecodeErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"00z", "encoding/hex: invalid byte: U+007A 'z'"},  // a bad digit before a bad length
      {"0\n", "encoding/hex: invalid byte: U+000A"},      // not printable: no quoted form
      {"\xE9"
       "0",
       "encoding/hex: invalid byte: U+00E9 'é'"},
  };
  for (const auto& [input, message] : cases) {
    Result<std::string> decoded = HexDecode(input);
    // ASSERT leaves the test on an unexpected success, so error() is read only after a failure.
    ASSERT_FALSE(decoded) << input;
    EXPECT_EQ(decoded.error().message(), message);
  }
}

}  // namespace
}  // namespace vls::base
