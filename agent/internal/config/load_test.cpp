/*
 * Pins down the exact text that the save functions put on disk and what the load functions make of
 * good, partial and broken files. Each test runs on a fresh layout from the fixture. Format tests
 * save a record, compare the raw file text, and in most cases load it back and compare the record.
 * Tests of bad or foreign input write the file text directly, so that the encoder has no part in
 * it. The expected strings hold member order, indentation and escapes, so reordering a
 * DescribeJson description breaks them.
 */
#include "agent/internal/config/load.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "agent/internal/config/json_file.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/json_errors.hpp"

namespace vls::config {
namespace {

namespace fs = std::filesystem;
using platform::WriteFileForTests;
using ::testing::HasSubstr;

// Builds a time from civil fields, which count as UTC: 8:30:00 comes out as "08:30:00Z" in the
// files below. The last argument is in nanoseconds, so half a second is 500000000.
base::Time At(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos) {
  return base::Time::FromCivil({year, month, day, hour, minute, second, nanos});
}

// Gives the raw file text, or the read error between "<" and ">". An unreadable file thus shows
// its reason in the failed comparison, and cannot pass for an expected text, since those start
// with "{".
std::string FileText(const fs::path& path) {
  base::Result<std::string> text = ReadFile(path);
  return text ? *text : "<" + text.error().message() + ">";
}

// Gives each test its own directory and layout, because gtest builds a new fixture object per
// test. No file exists at the start, which the missing-file checks need.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty temporary path would turn the base into the relative "data" and put the files in
    // the working directory. A fatal failure here makes gtest skip the test body.
    ASSERT_FALSE(temp_.path().empty());
    paths_ = NewPaths(temp_.path() / "data");
  }
  platform::TempDirForTests temp_;
  Paths paths_;
};

TEST_F(LoadTest, StateIsWrittenIndentedEscapedAndWithoutFinalLineBreak) {
  State state;
  state.agent_id = "agent-1";
  state.status = "ACTIVE";
  // Holds the three characters that must be escaped; the doubled backslashes in the expected
  // literal stand for one backslash in the file.
  state.display_name = "PC <Accueil> & co";
  state.organization_name = "Dupont";
  state.site_name = "Lyon";
  state.gateway_url = "wss://gw.example:8443/agent/v1/connect";
  state.key_provider = "Microsoft Platform Crypto Provider";
  state.key_name = "velisto-agent";
  state.key_machine = true;
  state.enrolled_at = At(2026, 3, 1, 8, 30, 0, 500000000);
  // An Error tests true when it holds a failure, so ASSERT_FALSE means that the save succeeded.
  ASSERT_FALSE(SaveState(paths_, state));
  // The half second is written as ".5", its trailing zeros dropped. The expected text ends at "}",
  // so a final line break would fail the comparison.
  EXPECT_EQ(FileText(paths_.State),
            "{\n"
            "  \"agent_id\": \"agent-1\",\n"
            "  \"status\": \"ACTIVE\",\n"
            "  \"display_name\": \"PC \\u003cAccueil\\u003e \\u0026 co\",\n"
            "  \"organization_name\": \"Dupont\",\n"
            "  \"site_name\": \"Lyon\",\n"
            "  \"gateway_url\": \"wss://gw.example:8443/agent/v1/connect\",\n"
            "  \"key_provider\": \"Microsoft Platform Crypto Provider\",\n"
            "  \"key_name\": \"velisto-agent\",\n"
            "  \"key_machine\": true,\n"
            "  \"enrolled_at\": \"2026-03-01T08:30:00.5Z\"\n"
            "}");
  base::Result<State> back = LoadState(paths_);
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, state);
}

// First saves a record with its optional members unset, then the same record filled in, over the
// same file. active_sessions is not marked kOmitEmpty, so its 0 is still written.
TEST_F(LoadTest, HealthLeavesOutEmptyAndAbsentMembers) {
  Health health;
  health.version = "0.3.21";
  health.status = "connecting";
  health.updated_at = At(2026, 3, 1, 8, 30, 0, 123456789);
  ASSERT_FALSE(SaveHealth(paths_, health));
  EXPECT_EQ(FileText(paths_.Health),
            "{\n"
            "  \"version\": \"0.3.21\",\n"
            "  \"status\": \"connecting\",\n"
            "  \"updated_at\": \"2026-03-01T08:30:00.123456789Z\",\n"
            "  \"active_sessions\": 0\n"
            "}");

  health.agent_id = "agent-1";
  health.status = "connected";
  health.detail = "ok";
  health.connected_at = At(2026, 3, 1, 8, 29, 0, 0);
  // 10000 ns is 0.00001 s, so the zeros before the 1 must stay and those after it go:
  // "08:29:30.00001Z".
  health.last_heartbeat_at = At(2026, 3, 1, 8, 29, 30, 10000);
  health.certificate_expires_at = At(2027, 3, 1, 0, 0, 0, 0);
  health.active_sessions = 2;
  ASSERT_FALSE(SaveHealth(paths_, health));
  EXPECT_EQ(FileText(paths_.Health),
            "{\n"
            "  \"version\": \"0.3.21\",\n"
            "  \"agent_id\": \"agent-1\",\n"
            "  \"status\": \"connected\",\n"
            "  \"detail\": \"ok\",\n"
            "  \"updated_at\": \"2026-03-01T08:30:00.123456789Z\",\n"
            "  \"connected_at\": \"2026-03-01T08:29:00Z\",\n"
            "  \"last_heartbeat_at\": \"2026-03-01T08:29:30.00001Z\",\n"
            "  \"certificate_expires_at\": \"2027-03-01T00:00:00Z\",\n"
            "  \"active_sessions\": 2\n"
            "}");
  base::Result<Health> back = LoadHealth(paths_);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, health);
}

// An unset site_name is written as "", whereas city and notes appear only once they have a value.
TEST_F(LoadTest, SetupRequestWritesCompanyAndSiteAlwaysAndTheRestWhenSet) {
  SetupRequest setup;
  setup.code = "ABCD-EFGH-JKLM";
  setup.customer.company_name = "Dupont & Fils";
  ASSERT_FALSE(SaveSetup(paths_, setup));
  EXPECT_EQ(FileText(paths_.Setup),
            "{\n"
            "  \"code\": \"ABCD-EFGH-JKLM\",\n"
            "  \"customer\": {\n"
            "    \"company_name\": \"Dupont \\u0026 Fils\",\n"
            "    \"site_name\": \"\"\n"
            "  }\n"
            "}");

  setup.customer.city = "Lyon";
  // The accented letters go into the file as they are; only the "&" of the company name becomes an
  // escape.
  setup.customer.notes = "Accès par l'arrière";
  ASSERT_FALSE(SaveSetup(paths_, setup));
  EXPECT_EQ(FileText(paths_.Setup),
            "{\n"
            "  \"code\": \"ABCD-EFGH-JKLM\",\n"
            "  \"customer\": {\n"
            "    \"company_name\": \"Dupont \\u0026 Fils\",\n"
            "    \"site_name\": \"\",\n"
            "    \"city\": \"Lyon\",\n"
            "    \"notes\": \"Accès par l'arrière\"\n"
            "  }\n"
            "}");
  base::Result<SetupRequest> back = LoadSetup(paths_);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, setup);
}

// The zero time must survive the round trip, so that a reader can still tell by IsZero that no
// time was set.
TEST_F(LoadTest, AnUnsetEnrollResultTimeIsWrittenAsTheZeroTime) {
  EnrollResult result;
  result.status = "refused";
  result.detail = "enrollment refusé par le serveur";
  ASSERT_FALSE(SaveEnrollResult(paths_, result));
  EXPECT_EQ(FileText(paths_.EnrollResult),
            "{\n"
            "  \"status\": \"refused\",\n"
            "  \"detail\": \"enrollment refusé par le serveur\",\n"
            "  \"at\": \"0001-01-01T00:00:00Z\"\n"
            "}");
  base::Result<EnrollResult> back = LoadEnrollResult(paths_);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->at.IsZero());
}

TEST_F(LoadTest, ConfigKeepsThePemTextAsOneEscapedString) {
  // The text is no real certificate, which does not matter here: SaveConfig writes the record
  // without calling Validate. Each line break in it must become the two characters \n inside one
  // JSON string.
  Config config{"https://gw.example:8443", "-----BEGIN CERTIFICATE-----\nAB==\n"};
  ASSERT_FALSE(SaveConfig(paths_, config));
  EXPECT_EQ(FileText(paths_.Config),
            "{\n"
            "  \"server_url\": \"https://gw.example:8443\",\n"
            "  \"server_ca_pem\": \"-----BEGIN CERTIFICATE-----\\nAB==\\n\"\n"
            "}");
}

TEST_F(LoadTest, EveryLoadTellsAMissingFileFromAnEmptyOrMalformedOne) {
  // Entry i must load the file at entry i of `files` below; keep both lists in the same order.
  // ErrorOf brings the different result types down to one, so that one loop can run them.
  const std::function<base::Error(const Paths&)> loads[] = {
      [](const Paths& p) { return base::ErrorOf(LoadConfig(p)); },
      [](const Paths& p) { return base::ErrorOf(LoadState(p)); },
      [](const Paths& p) { return base::ErrorOf(LoadHealth(p)); },
      [](const Paths& p) { return base::ErrorOf(LoadSetup(p)); },
      [](const Paths& p) { return base::ErrorOf(LoadEnrollResult(p)); },
  };
  const fs::path files[] = {paths_.Config, paths_.State, paths_.Health, paths_.Setup,
                            paths_.EnrollResult};
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].string());
    // Must run before the first write to this file, while it does not exist yet.
    base::Error missing = loads[i](paths_);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(base::Is(missing, ErrNotExist));

    WriteFileForTests(files[i], "");
    // An empty file is a syntax error rather than a missing file, so callers that test for
    // ErrNotExist do not mistake one for the other.
    base::Error empty = loads[i](paths_);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(base::Is(empty, ErrNotExist));
    EXPECT_NE(base::As<base::json::SyntaxError>(empty), nullptr) << empty.message();

    WriteFileForTests(files[i], "{\"status\": ");
    base::Error truncated = loads[i](paths_);
    ASSERT_TRUE(truncated);
    EXPECT_NE(base::As<base::json::SyntaxError>(truncated), nullptr) << truncated.message();

    // Well-formed JSON of the wrong kind, an array where a record is expected, gives a TypeError
    // instead of a SyntaxError.
    WriteFileForTests(files[i], "[1, 2]");
    base::Error wrong_kind = loads[i](paths_);
    ASSERT_TRUE(wrong_kind);
    EXPECT_NE(base::As<base::json::TypeError>(wrong_kind), nullptr) << wrong_kind.message();
  }
}

TEST_F(LoadTest, StateMembersMatchWithoutRegardToCaseAndUnknownOnesAreIgnored) {
  WriteFileForTests(
      paths_.State,
      R"({"AGENT_ID": "a1", "Key_Name": "k", "status": "ACTIVE", "extra": {"x": [1]},)"
      R"( "enrolled_at": "2026-03-01T09:30:00+01:00"})");
  base::Result<State> state = LoadState(paths_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->agent_id, "a1");
  EXPECT_EQ(state->key_name, "k");
  EXPECT_EQ(state->status, "ACTIVE");
  EXPECT_EQ(state->display_name, "");
  // 09:30 at offset +01:00 is the instant 08:30 UTC.
  EXPECT_TRUE(state->enrolled_at.Equal(At(2026, 3, 1, 8, 30, 0, 0)));
}

// The last text has agent_id present but empty: LoadState tests for empty strings, so this counts
// the same as an absent member.
TEST_F(LoadTest, StateWithoutAgentIdOrKeyNameIsIncomplete) {
  for (const char* text : {R"({"agent_id": "a1"})", R"({"key_name": "k"})", R"({})",
                           R"({"agent_id": "", "key_name": "k"})"}) {
    SCOPED_TRACE(text);
    WriteFileForTests(paths_.State, text);
    base::Result<State> state = LoadState(paths_);
    ASSERT_FALSE(state);
    EXPECT_TRUE(base::Is(state.error(), ErrIncompleteState));
    EXPECT_EQ(state.error().message(), "état agent incomplet");
  }
}

TEST_F(LoadTest, ConfigComesBackWithItsValidationError) {
  // Both members are unusable, but the URL's error is the one reported. The load itself still
  // succeeds and hands back the record.
  WriteFileForTests(paths_.Config, R"({"server_url": "http://gw.example", "server_ca_pem": ""})");
  base::Result<LoadedConfig> loaded = LoadConfig(paths_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->config.server_url, "http://gw.example");
  ASSERT_TRUE(loaded->invalid);
  EXPECT_EQ(loaded->invalid.message(), "server_url doit être une URL https://");

  // Validate parses the PEM text, so a usable configuration needs a real CA certificate, generated
  // here.
  Config good{"https://gw.example:8443", testing::NewCAPem("Test CA")};
  ASSERT_FALSE(SaveConfig(paths_, good));
  loaded = LoadConfig(paths_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->config, good);
  EXPECT_FALSE(loaded->invalid) << loaded->invalid.message();
}

TEST_F(LoadTest, AFailedSaveLeavesThePreviousFile) {
  Health health;
  health.version = "1";
  ASSERT_FALSE(SaveHealth(paths_, health));
  const std::string before = FileText(paths_.Health);
  // A time outside the years RFC 3339 can write cannot be encoded: nothing is written.
  health.updated_at = base::Time::FromCivil({10000, 1, 1, 0, 0, 0, 0});
  // writeJSON encodes the whole record before it calls WriteFileAtomic, so an encoding error
  // returns with the file untouched.
  base::Error err = SaveHealth(paths_, health);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("year"));
  EXPECT_EQ(FileText(paths_.Health), before);
}

}  // namespace
}  // namespace vls::config
