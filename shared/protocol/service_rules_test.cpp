/*
 * Pins the edges of the transfer identifier, path and file name rules, the first by single
 * assertions and the other two by tables whose failures print the offending text. Length limits
 * are tried at the last accepted size and one past it.
 */
#include "shared/protocol/service_rules.hpp"

#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

TEST(TransferIDTest, LowerCaseUUIDTextOnly) {
  EXPECT_TRUE(ValidTransferID("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(ValidTransferID("00000000-0000-0000-0000-000000000000"));  // no version check
  EXPECT_FALSE(ValidTransferID("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // The first hyphen sits at position 9 here; the length is still 36, so it is the check at
  // position 8 that refuses it.
  EXPECT_FALSE(ValidTransferID("0f8fad5bd-9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(ValidTransferID("0f8fad5b-d9cb-469f-a165-70867728950"));
  EXPECT_FALSE(ValidTransferID("0f8fad5b-d9cb-469f-a165-70867728950ea"));
  EXPECT_FALSE(ValidTransferID("{f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(ValidTransferID("0f8fad5bd9cb469fa16570867728950e"));
  EXPECT_FALSE(ValidTransferID("0f8fad5b-d9cb-469f-a165-70867728950g"));
  EXPECT_FALSE(ValidTransferID(""));
}

// The explicit length of 6 keeps the NUL and the `b` after it in the string; built from the
// literal alone, the path would end at `a`. The 1025-byte row shows that `allow_empty` excuses an
// empty path only.
TEST(CheckPathTest, Rules) {
  struct Case {
    std::string path;
    bool allow_empty;
    bool ok;
  } cases[] = {
      {"", true, true},
      {"", false, false},
      {"C:\\Users\\Public\\Été", false, true},
      {std::string(1024, 'a'), false, true},
      {std::string(1025, 'a'), true, false},
      {"C:\\a\tb", false, false},
      {"C:\\a\x7F", false, false},
      {std::string("C:\\a\0b", 6), false, false},
      {"C:\\\xC3", false, false},     // cut UTF-8
      {"C:\\\xC2\x85", false, true},  // U+0085 is outside the rule's controls
  };
  for (const Case& c : cases) {
    base::Error err = CheckPath(c.path, c.allow_empty);
    EXPECT_EQ(!err, c.ok) << c.path;
    if (err) {
      EXPECT_EQ(err.message(), "chemin invalide");
    }
  }
}

TEST(ValidFileNameTest, Rules) {
  // Each é is two bytes of UTF-8, so this name has 510 bytes but 255 characters: the limit counts
  // characters, and one more é breaks it.
  std::string runes255;
  for (int i = 0; i < 255; ++i) runes255 += "é";
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"rapport 2024.pdf", true},
      {"...", true},
      {".profile", true},
      {runes255, true},
      {runes255 + "é", false},
      {"", false},
      {".", false},
      {"..", false},
      {"a\\b", false},
      {"a/b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\nb", false},
      {"a\x7F", false},
      {"a\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidFileName(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace vls::protocol
