/*
 * Tests the hive codec in both directions. A tree built in memory must survive encoding and
 * decoding unchanged, and a table of damaged documents must each be refused with the bad-database
 * code. The two text helpers build documents that are sound except for the part under test, so
 * that a refusal comes from that part.
 */
#include "agent/internal/platform/linux/hive_codec.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

TEST(HiveCodec, RoundTripsATree) {
  Hive hive;
  // Must be above each id in the tree, here 2, 3 and the root's default one, or decoding would
  // refuse the hive.
  hive.next_id = 4;
  HiveKey software{.name = "SOFTWARE", .id = 2, .written_unix_ns = 1702633200123456789};
  // Picked for the hard cases: characters JSON must escape, an empty list item, a number beyond
  // int64, and a zero byte.
  software.values = {
      {"Text", Value::String("é\"\\")},       {"List", Value::Strings({"a", ""})},
      {"Max", Value::Qword(UINT64_MAX)},      {"Small", Value::Dword(7)},
      {"Bytes", Value::Binary({0xAB, 0x00})}, {"Path", Value::ExpandString("%TEMP%")}};
  software.subkeys.push_back(HiveKey{.name = "Child", .id = 3, .written_unix_ns = -5});
  hive.root.subkeys.push_back(software);

  auto decoded = DecodeHive(EncodeHive(hive));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->next_id, 4u);
  ASSERT_EQ(decoded->root.subkeys.size(), 1u);
  const HiveKey& key = decoded->root.subkeys[0];
  EXPECT_EQ(key.name, "SOFTWARE");
  EXPECT_EQ(key.written_unix_ns, 1702633200123456789);
  // Stops the test on a size mismatch, since the loop indexes both lists.
  ASSERT_EQ(key.values.size(), software.values.size());
  for (size_t i = 0; i < key.values.size(); ++i) {
    EXPECT_EQ(key.values[i].name, software.values[i].name);
    EXPECT_EQ(key.values[i].value, software.values[i].value) << key.values[i].name;
  }
  ASSERT_EQ(key.subkeys.size(), 1u);
  EXPECT_EQ(key.subkeys[0].id, 3u);
  EXPECT_EQ(key.subkeys[0].written_unix_ns, -5);
}

// `root` is pasted in as raw JSON. The default next_id of 9 is above the ids used in these tests.
std::string Document(const std::string& root, int next_id = 9) {
  return R"({"format":"vls-registry-hive","version":1,"next_id":)" + std::to_string(next_id) +
         R"(,"root":)" + root + "}";
}

// `data` is raw JSON as well, so a string argument must bring its own quotes.
std::string KeyWithValue(const std::string& type, const std::string& data) {
  return R"({"name":"","id":1,"written":0,"subkeys":[],"values":[{"name":"v","type":")" + type +
         R"(","data":)" + data + "}]}";
}

TEST(HiveCodec, RefusesWhatIsNotAWellFormedHive) {
  const std::string empty_root = R"({"name":"","id":1,"written":0,"values":[],"subkeys":[]})";
  // Shows that the plain document is accepted, so the cases derived from it fail for their own
  // defect.
  ASSERT_TRUE(DecodeHive(Document(empty_root)));
  // The next_id case uses 1 with a root whose id is 1, the closest value that must fail;
  // 4294967296 is likewise one above the largest DWORD.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "{"},
      {"other format", R"({"format":"x","version":1,"next_id":2,"root":{}})"},
      {"other version", R"({"format":"vls-registry-hive","version":2,"next_id":2,"root":{}})"},
      {"no root", R"({"format":"vls-registry-hive","version":1,"next_id":2})"},
      {"next id not above every id", Document(empty_root, 1)},
      {"DWORD out of range", Document(KeyWithValue("REG_DWORD", "4294967296"))},
      {"negative QWORD", Document(KeyWithValue("REG_QWORD", "-1"))},
      {"unknown type", Document(KeyWithValue("REG_LINK", "\"x\""))},
      {"bad hex", Document(KeyWithValue("REG_BINARY", "\"zz\""))},
      {"text that is a number", Document(KeyWithValue("REG_SZ", "1"))},
      {"list with a number", Document(KeyWithValue("REG_MULTI_SZ", "[\"a\",1]"))},
      {"duplicate ids", Document(R"({"name":"","id":1,"written":0,"values":[],"subkeys":[)"
                                 R"({"name":"a","id":1,"written":0,"values":[],"subkeys":[]}]})")},
  };
  for (const auto& [what, text] : cases) {
    auto hive = DecodeHive(text);
    ASSERT_FALSE(hive) << what;
    EXPECT_EQ(CodeOf(hive.error()), kErrorBadDatabase) << what;
  }
}

}  // namespace
}  // namespace vls::platform
