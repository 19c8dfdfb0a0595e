#include "base/pem.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

// "hello" is aGVsbG8=, "world!" is d29ybGQh.
TEST(PemBlocks, ReadsEveryWellFormedBlockAndSkipsTheRest) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> want;  // type, bytes
  } cases[] = {
      {"one block", "-----BEGIN A-----\naGVsbG8=\n-----END A-----\n", {{"A", "hello"}}},
      {"text around and between",
       "intro\n-----BEGIN A-----\naGVs\nbG8=\n-----END A-----\nmiddle\n"
       "-----BEGIN CERTIFICATE-----\nd29ybGQh\n-----END CERTIFICATE-----\ntrailer",
       {{"A", "hello"}, {"CERTIFICATE", "world!"}}},
      {"CRLF lines and trailing blanks",
       "-----BEGIN A-----  \r\naGVsbG8=\r\n-----END A-----\r\n",
       {{"A", "hello"}}},
      {"no final line break", "-----BEGIN A-----\naGVsbG8=\n-----END A-----", {{"A", "hello"}}},
      {"bad base64, then a good block",
       "-----BEGIN A-----\naGVs*G8=\n-----END A-----\n-----BEGIN B-----\nd29ybGQh\n-----END "
       "B-----\n",
       {{"B", "world!"}}},
      {"no end line before the next block",
       "-----BEGIN A-----\naGVsbG8=\n-----BEGIN B-----\nd29ybGQh\n-----END B-----\n",
       {{"B", "world!"}}},
      {"an end line of another type",
       "-----BEGIN A-----\naGVsbG8=\n-----END C-----\n-----BEGIN B-----\nd29ybGQh\n-----END "
       "B-----\n",
       {{"B", "world!"}}},
      {"text after the end marker on its line",
       "-----BEGIN A-----\naGVsbG8=\n-----END A----- x\n",
       {}},
      {"begin line without its dashes", "-----BEGIN A\naGVsbG8=\n-----END A-----\n", {}},
      {"an empty block", "-----BEGIN A-----\n-----END A-----\n", {{"A", ""}}},
      {"a begin marker inside a line is not one",
       "x -----BEGIN A-----\naGVsbG8=\n-----END A-----\n",
       {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<PemBlock> got = PemBlocks(c.text);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.want[i].first) << c.name;
      EXPECT_EQ(got[i].bytes, c.want[i].second) << c.name;
    }
  }
}

TEST(PemBlocks, KeepsHeadersInOrder) {
  std::vector<PemBlock> got = PemBlocks(
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"
      "aGVsbG8=\n-----END RSA PRIVATE KEY-----\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, "RSA PRIVATE KEY");
  std::vector<std::pair<std::string, std::string>> want = {{"Proc-Type", "4,ENCRYPTED"},
                                                           {"DEK-Info", "AES-128-CBC,00"}};
  EXPECT_EQ(got[0].headers, want);
  EXPECT_EQ(got[0].bytes, "hello");
}

}  // namespace
}  // namespace vls::base
