/*
 * Passes byte sequences through the decoder with a substitute code-page facility, so that each
 * fallback can be forced whatever the machine's own settings. The UTF-16 conversion is also
 * checked by itself, for surrogates in and out of order.
 */
#include "agent/internal/core/commands/output_decoding.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_code_pages.hpp"
#include "base/errors.hpp"

namespace vls::core {
namespace {

// A code page whose conversion succeeds with no character at all.
class EmptyCodePages final : public platform::CodePages {
 public:
  uint32_t OemCodePage() const override { return 850; }
  base::Result<std::u16string> OemToUtf16(std::string_view) const override {
    return std::u16string();
  }
};

TEST(DecodeOutput, Cases) {
  struct Case {
    const char* what;
    std::string bytes;
    bool conversionFails;
    std::string text;
  };
  // Some literals are split after a hex escape because the next letter, b or c, is itself a hex
  // digit and would be absorbed into the escape.
  const Case cases[] = {
      {"empty", "", false, ""},
      {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x82\xAC\r\n", false, "Caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {"byte-order mark dropped", "\xEF\xBB\xBFok", false, "ok"},
      {"byte-order mark alone", "\xEF\xBB\xBF", false, ""},
      // Two bytes of a mark are no mark: they are read in the OEM code page.
      {"two bytes of a mark", "\xEF\xBB", false, "\xC2\xB4\xE2\x95\x97"},
      {"CP850 accents", "R\x82pertoire de C:\\ : 3 fichier(s) copi\x82(s)\r\n", false,
       "R\xC3\xA9pertoire de C:\\ : 3 fichier(s) copi\xC3\xA9(s)\r\n"},
      {"CP850 after a byte-order mark", "\xEF\xBB\xBF\x85 bient\x93t", false,
       "\xC3\xA0 bient\xC3\xB4t"},
      {"conversion fails: one ? per invalid run",
       "a\xFF\xFE"
       "b\x82"
       "c\xC3\xA9",
       true, "a?b?c\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeCodePages codePages;
    if (c.conversionFails) codePages.conversion_error = base::New("code page inconnue");
    EXPECT_EQ(decodeOutput(c.bytes, codePages), c.text);
  }
}

TEST(DecodeOutput, ValidUtf8IsNeverConverted) {
  platform::FakeCodePages codePages;
  EXPECT_EQ(decodeOutput("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9", codePages), "\xC3\xA9t\xC3\xA9");
  // The text alone would not show that the code page was left out, so the calls are counted too.
  EXPECT_EQ(codePages.conversions(), 0);
}

TEST(DecodeOutput, AConversionGivingNothingKeepsTheBytes) {
  EmptyCodePages codePages;
  // A lone 82 is a UTF-8 continuation byte without a lead byte, hence one invalid run and one
  // question mark.
  EXPECT_EQ(decodeOutput("x\x82y", codePages), "x?y");
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16ToUtf8(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
  // D83D and DE00 combine to U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  // A low surrogate before a high one forms no pair, so each is replaced separately.
  EXPECT_EQ(utf16ToUtf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vls::core
