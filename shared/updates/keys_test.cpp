/*
 * Checks that ParseKeys decodes a whole list or fails with the identifier at fault, and that the
 * list built into the program passes that same decoding. The refused texts are mostly small
 * changes to one accepted key.
 */
#include "shared/updates/keys.hpp"

#include <gtest/gtest.h>

namespace vls::updates {
namespace {

// 44 characters with one pad decode to 32 bytes. The cases below shorten it, lengthen it, drop its
// padding or use the URL alphabet.
constexpr char kKey32[] = "7YOBxO4d+DALGgl+JQvxJXa4BVTgjXwFBXvOdMHnRXQ=";

TEST(ParseKeys, DecodesEveryKeyOrNone) {
  struct Case {
    std::map<std::string, std::string> texts;
    std::string error;  // empty: accepted
  };
  // An empty list is accepted and gives an empty result. In the last case "m" is named although
  // "z" is written first, because the map is walked in sorted order.
  const Case cases[] = {
      {{{"a", kKey32}}, ""},
      {{{"a", kKey32}, {"b", kKey32}}, ""},
      {{}, ""},
      // 31 bytes.
      {{{"a", kKey32}, {"short", "7YOBxO4d+DALGgl+JQvxJXa4BVTgjXwFBXvOdMHnRQ=="}},
       "clé publique short invalide"},
      // 33 bytes.
      {{{"long", "7YOBxO4d+DALGgl+JQvxJXa4BVTgjXwFBXvOdMHnRXQA"}}, "clé publique long invalide"},
      {{{"nopad", "7YOBxO4d+DALGgl+JQvxJXa4BVTgjXwFBXvOdMHnRXQ"}}, "clé publique nopad invalide"},
      {{{"url", "7YOBxO4d-DALGgl_JQvxJXa4BVTgjXwFBXvOdMHnRXQ="}}, "clé publique url invalide"},
      {{{"empty", ""}}, "clé publique empty invalide"},
      // The first failure in key order is the one named.
      {{{"z", ""}, {"m", "x"}}, "clé publique m invalide"},
  };
  for (const Case& c : cases) {
    base::Result<KeyList> got = ParseKeys(c.texts);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), c.texts.size());
      for (const auto& [id, key] : *got) EXPECT_EQ(key.size(), 32u) << id;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// A test build also trusts the key made in its build tree, and nothing else.
TEST(PublicKeys, BuiltInListHoldsTheReleaseKey) {
  const std::map<std::string, std::string>& texts = PublicKeys();
#ifdef VLS_UPDATE_TEST_KEY_BUILT_IN
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts.count("vls-test"), 1u);
#else
  ASSERT_EQ(texts.size(), 1u);
#endif
  // begin() is the smallest identifier; the release one sorts before "vls-test", so this holds in
  // both builds.
  EXPECT_EQ(texts.begin()->first, "orvane-release-202609");
  base::Result<KeyList> keys = ParseKeys(texts);
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->at("orvane-release-202609").size(), 32u);
}

}  // namespace
}  // namespace vls::updates
