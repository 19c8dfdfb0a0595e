/*
 * Checks the JSON bodies by encoding records and comparing the exact text, and by decoding
 * literals and comparing the records. Comparing whole strings also fixes member order and which
 * members are left out, so reordering or renaming a member in a DescribeJson function fails here.
 */
#include "shared/protocol/bodies.hpp"

#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

TEST(Bodies, RequestsAlwaysWriteTheirMembers) {
  EXPECT_EQ(base::json::Marshal(SetupCodeResolveRequest{"H4ZN8CVE3GBA"}).value(),
            R"({"code":"H4ZN8CVE3GBA"})");
  // Empty host and user still appear as "", because AssistedJoinRequest gives none of its members
  // kOmitEmpty.
  EXPECT_EQ(base::json::Marshal(AssistedJoinRequest{"123456", "", ""}).value(),
            R"({"code":"123456","host":"","user":""})");
}

TEST(Bodies, ResponsesDecodeOrdinarily) {
  // "BOUND" must still fill bound, and the unknown "extra" array must be skipped without an error.
  base::Result<SetupCodeResolveResponse> resolved = base::json::Unmarshal<SetupCodeResolveResponse>(
      R"({"BOUND":true,"organization_name":"Acme","site_name":"Lyon","extra":[1]})");
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, (SetupCodeResolveResponse{true, "Acme", "Lyon"}));

  base::Result<AssistedJoinResponse> joined = base::json::Unmarshal<AssistedJoinResponse>(
      R"({"ticket":"t-1","technician":"Léa","expires":"later"})");
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(*joined, (AssistedJoinResponse{"t-1", "Léa"}));
}

TEST(Bodies, AssistedMessageLeavesOutEmptyMembers) {
  EXPECT_EQ(base::json::Marshal(AssistedMessage{.t = "ping"}).value(), R"({"t":"ping"})");
  // An empty t is still written, since it alone lacks kOmitEmpty.
  EXPECT_EQ(base::json::Marshal(AssistedMessage{}).value(), R"({"t":""})");
  EXPECT_EQ(base::json::Marshal(
                AssistedMessage{.t = "decision", .session_id = "s1", .decision = "accepted"})
                .value(),
            R"({"t":"decision","session_id":"s1","decision":"accepted"})");

  const std::string offer =
      R"({"t":"offer","session_id":"s1","technician":"Léa","capabilities":["view","control"],)"
      R"("stream_token":"tok","consent_timeout_seconds":30})";
  base::Result<AssistedMessage> got = base::json::Unmarshal<AssistedMessage>(offer);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->capabilities, (std::vector<std::string>{"view", "control"}));
  EXPECT_EQ(got->consent_timeout_seconds, 30);
  // Encoding gives back the same bytes only because the literal lists its members in DescribeJson
  // order, without spaces.
  EXPECT_EQ(base::json::Marshal(*got).value(), offer);
}

}  // namespace
}  // namespace vls::protocol
