/*
 * Checks parsing, formatting, comparison and generation of UUIDs. One known identifier is written
 * in each accepted form and must come back as the same canonical text, malformed texts must give
 * the exact error message, and generated values are parsed again to check that text and value
 * agree.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vls::base {
namespace {

constexpr std::string_view kCanonical = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Uuid, EveryTextFormParsesToTheSameValue) {
  const std::string forms[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:UUID:0F8fad5b-d9cb-469f-a165-70867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
      "0f8fad5bd9cb469fa16570867728950e",
      "0F8FAD5BD9CB469FA16570867728950E",
  };
  for (const auto& form : forms) {
    Result<UUID> uuid = ParseUUID(form);
    ASSERT_TRUE(uuid) << form << ": " << uuid.error().message();
    EXPECT_EQ(uuid->String(), kCanonical) << form;
    EXPECT_EQ(uuid->Version(), 4);
  }
  // The first and last bytes show that the offsets reach both ends of the text.
  EXPECT_EQ(ParseUUID(kCanonical)->bytes()[0], 0x0F);
  EXPECT_EQ(ParseUUID(kCanonical)->bytes()[15], 0x0E);
}

TEST(Uuid, MalformedTextsAreRefused) {
  // ParseUUID looks at the length first, so a text of a wrong length reports that whatever else is
  // wrong. The text between spaces has 38 characters, the length of the braced form, and therefore
  // fails on its missing braces.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid UUID length: 0"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "invalid UUID length: 35"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", "invalid UUID length: 37"},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e ", "invalid UUID format"},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", "invalid UUID format"},
      {"0f8fad5b+d9cb-469f-a165-70867728950e", "invalid UUID format"},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", "invalid UUID format"},
      {"(0f8fad5b-d9cb-469f-a165-70867728950e)", "invalid UUID format"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e ", "invalid UUID format"},
      {"urn:uuid-0f8fad5b-d9cb-469f-a165-70867728950e", "invalid urn prefix: \"urn:uuid-\""},
      {"0f8fad5bd9cb469fa16570867728950x", "invalid UUID format"},
      {"0f8fad5b-d9cb469fa16570867728950e", "invalid UUID length: 33"},
  };
  for (const auto& [text, message] : cases) {
    Result<UUID> uuid = ParseUUID(text);
    ASSERT_FALSE(uuid) << text;
    EXPECT_EQ(uuid.error().message(), message) << text;
  }
}

TEST(Uuid, NilAndComparison) {
  UUID nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.String(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(ParseUUID("00000000-0000-0000-0000-000000000000").value(), nil);
  EXPECT_FALSE(ParseUUID(kCanonical)->IsNil());
  // Comparison runs from byte 0, where 0x00 is below 0x0F.
  EXPECT_LT(nil, ParseUUID(kCanonical).value());
}

TEST(Uuid, NewUUIDsAreRandomVersion4InCanonicalForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string text = NewUUID();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    Result<UUID> parsed = ParseUUID(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->String(), text);
    EXPECT_EQ(parsed->Version(), 4);
    // Position 14 is the high digit of byte 6, and position 19 that of byte 8, whose top bits 10
    // leave only 8, 9, a and b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    seen.insert(text);
  }
  // With 122 random bits in each identifier, a repeat among 100 points to a broken random source,
  // not to chance.
  EXPECT_EQ(seen.size(), 100u);
  Result<UUID> uuid = NewRandomUUID();
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->Version(), 4);
}

}  // namespace
}  // namespace vls::base
