#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

TEST(Quote, EveryEscapeClass) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"30x", R"("30x")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"VELISTO SERVICE", R"("VELISTO SERVICE")"},
      {"réglage 24 €", R"("réglage 24 €")"},  // printable runes stay as they are
      {"\u00A0", R"("\u00a0")"},              // a space other than ASCII's
      {"\u0085\u009F", R"("\u0085\u009f")"},  // C1 controls
      {"\u2028", R"("\u2028")"},
      {"\uFEFF", R"("\ufeff")"},
      {"\U000E0001", R"("\U000e0001")"},  // a format character beyond the BMP
      {"😀", R"("😀")"},
      {"\uFFFD", "\"\uFFFD\""},               // a real U+FFFD is printable
      {"a\xFF\xC3", R"("a\xff\xc3")"},        // each invalid byte on its own
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // a surrogate is invalid
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(Quote(input), want) << want;
}

}  // namespace
}  // namespace vls::base
