#include "shared/protocol/viewer_auth.hpp"

#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

TEST(ViewerAuthTest, OpeningMessage) {
  EXPECT_EQ(*ViewerAuthMessage("tok-123"), R"({"type":"auth","token":"tok-123"})");
  // A token is written as a JSON string whatever it holds.
  EXPECT_EQ(*ViewerAuthMessage("a\"b<"), R"({"type":"auth","token":"a\"b\u003c"})");
}

}  // namespace
}  // namespace vls::protocol
