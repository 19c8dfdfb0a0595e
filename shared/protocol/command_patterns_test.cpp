/*
 * Tries each pattern check on texts just inside and just outside its limits. Every table pairs a
 * text with the expected answer, and a failure prints the text, so one wrong row does not hide the
 * others.
 */
#include "shared/protocol/command_patterns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vls::protocol {
namespace {

TEST(ValidPackageID, LetterOrDigitThenUpTo127More) {
  // The last row gives its length explicitly, because a NUL would otherwise end the literal and
  // leave a valid "Id".
  const std::pair<std::string, bool> cases[] = {
      {"Google.Chrome", true},
      {"7zip.7zip", true},
      {"a", true},
      {"Microsoft.VCRedist.2015+.x64", true},
      {"Git_Git-2", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {".Leading", false},
      {"-Leading", false},
      {"_Leading", false},
      {"With Space", false},
      {"Slash/Id", false},
      {"Back\\Id", false},
      {"Élan.App", false},
      {"App.Élan", false},
      {"Id\n", false},
      {std::string("Id\0", 3), false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(ValidPackageID(id), want) << id;
}

TEST(ValidSoftwareKey, ViewColonAndAPlainKeyName) {
  // 255 "é" take 510 bytes, which shows that the limit counts characters.
  std::string e255, e256;
  for (int i = 0; i < 255; ++i) e255 += "é";
  e256 = e255 + "é";
  const std::pair<std::string, bool> cases[] = {
      {"64:{23170F69-40C1-2702-2201-000001000000}", true},
      {"32:Mozilla Firefox (x64 fr)", true},
      {"64:x", true},
      {"64:" + e255, true},
      {"64:" + e256, false},
      {"64:", false},
      {"16:Software", false},
      {"6:Software", false},
      {"644:Software", false},
      {"64Software", false},
      {"64:Soft\\Ware", false},
      {"64:Soft/Ware", false},
      {"64:Soft\tWare", false},
      {"64:Soft\x7fWare", false},
      {std::string("64:Soft\0", 8), false},
      {"64:Soft\xc2\x85Ware", true},  // U+0085 is not excluded
      {" 64:Software", false},
      {"", false},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(ValidSoftwareKey(key), want) << key;
}

TEST(ValidUpdateReference, KBAndSixToEightDigits) {
  // "KB 5034441" is 10 bytes long, so it passes the length test and fails on the space.
  const std::pair<std::string, bool> cases[] = {
      {"KB123456", true},     {"KB5034441", true},  {"KB12345678", true}, {"KB12345", false},
      {"KB123456789", false}, {"kb5034441", false}, {"KB50344A1", false}, {"KB 5034441", false},
      {"5034441", false},     {"", false},
  };
  for (const auto& [kb, want] : cases) EXPECT_EQ(ValidUpdateReference(kb), want) << kb;
}

TEST(ValidHardwareAddress, SixUpperCasePairs) {
  // "AAA:BB:CC:DD:EE:F" has the right length of 17, so only the position of its colons, wrong from
  // index 2 on, gets it refused.
  const std::pair<std::string, bool> cases[] = {
      {"AA:BB:CC:DD:EE:FF", true},  {"00:11:22:33:44:55", true},  {"aa:bb:cc:dd:ee:ff", false},
      {"AA-BB-CC-DD-EE-FF", false}, {"AA:BB:CC:DD:EE", false},    {"AA:BB:CC:DD:EE:FF:00", false},
      {"AAA:BB:CC:DD:EE:F", false}, {"AA:BB:CC:DD:EE:FG", false}, {"", false},
  };
  for (const auto& [mac, want] : cases) EXPECT_EQ(ValidHardwareAddress(mac), want) << mac;
}

}  // namespace
}  // namespace vls::protocol
