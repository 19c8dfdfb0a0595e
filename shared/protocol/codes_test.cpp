/*
 * Runs both normalisers over tables of typed text and expected results, covering separators, wrong
 * lengths, foreign characters and broken UTF-8. A last test covers a non-ASCII letter that becomes
 * acceptable once upper-cased.
 */
#include "shared/protocol/codes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vls::protocol {
namespace {

TEST(NormalizeAssistedCode, SixDigitsWithSeparators) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"123456", "123456"},           {"123 456", "123456"},      {"123-456", "123456"},
      {" 12.34.56 ", "123456"},       {"123\u00a0456", "123456"}, {"12345", std::nullopt},
      {"1234567", std::nullopt},      {"12345a", std::nullopt},   {"123\t456", std::nullopt},
      {"１２３４５６", std::nullopt},  // full-width digits are not ASCII
      {"123456\xff", std::nullopt},   {"", std::nullopt},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed input tells which case failed.
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeAssistedCode(in), want) << in;
}

TEST(NormalizeSetupCode, TwelveCharactersOfTheAlphabet) {
  // Spelled out here rather than taken from ErrSetupCodeMalformed, so that a change to the message
  // fails the test.
  const std::string err =
      "code d'installation mal formé (12 caractères attendus, ex. H4ZN-8CVE-3GBA)";
  // An empty second string means the input must be refused; a successful result always has 12
  // characters, so it can't be confused with one.
  const std::pair<std::string, std::string> cases[] = {
      {"h4zn-8cve-3gba", "H4ZN8CVE3GBA"},
      {"H4ZN8CVE3GBA", "H4ZN8CVE3GBA"},
      {"\tH4ZN 8CVE\t3GBA ", "H4ZN8CVE3GBA"},
      {"o1l1-i000-abcd", "01111000ABCD"},  // O read as 0, I and L as 1
      {"H4ZN-8CVE-3GBU", ""},
      {"H4ZN-8CVE-3GBA0", ""},
      {"H4ZN-8CVE-3GB", ""},
      {"", ""},
      {"H4ZN_8CVE_3GBA", ""},
      {"H4ZN.8CVE.3GBA", ""},
      {"H4ZN-8CVE-3GBÉ", ""},
      {"H4ZN-8CVE-3GB\xff", ""},
  };
  for (const auto& [in, want] : cases) {
    base::Result<std::string> got = NormalizeSetupCode(in);
    if (!want.empty()) {
      // ASSERT ends the test before a failed result is dereferenced, so later rows are then not
      // run.
      ASSERT_TRUE(got) << in;
      EXPECT_EQ(*got, want) << in;
    } else {
      ASSERT_FALSE(got) << in;
      EXPECT_EQ(got.error(), ErrSetupCodeMalformed) << in;
      EXPECT_EQ(got.error().message(), err);
    }
  }
}

TEST(NormalizeSetupCode, UpperCasingIsUnicode) {
  // The dotless i upper-cases to I, which reads as 1.
  base::Result<std::string> got = NormalizeSetupCode(
      "\u0131"
      "4ZN-8CVE-3GBA");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "14ZN8CVE3GBA");
}

}  // namespace
}  // namespace vls::protocol
