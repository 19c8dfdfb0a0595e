/*
 * Checks the pure functions that prepare a session from an offer: the capability filter, the start
 * parameters and the stream address. The filter runs one fixed list of names through several
 * floors, so the cases differ only in their switches and in what is kept. The other tests use
 * small tables with values on both sides of each limit. No clock, thread or fake is involved.
 */
#include "agent/internal/core/agent/offer_params.hpp"

#include <gtest/gtest.h>

#include "agent/internal/core/agent/stream_url.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;

// Builds the repeated field that a decoded offer would hold, keeping order and duplicates.
google::protobuf::RepeatedPtrField<std::string> Caps(std::initializer_list<const char*> names) {
  google::protobuf::RepeatedPtrField<std::string> caps;
  for (const char* name : names) caps.Add(name);
  return caps;
}

// One floor and the names that must remain. The three flags are in the order files, clipboard,
// reboot, which the positional initialisers below depend on.
struct FilterCase {
  const char* name;
  bool noFiles, noClipboard, noReboot;
  std::vector<std::string> kept;
};

class CapabilityFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CapabilityFilterTest, TheFloorRemovesWhatItDisablesAndNothingElse) {
  const FilterCase& c = GetParam();
  agentv1::LocalFloor floor;
  floor.set_disable_file_transfer(c.noFiles);
  floor.set_disable_clipboard(c.noClipboard);
  floor.set_disable_reboot(c.noReboot);
  // Every floor switch that is not about capabilities is on: none of them filters.
  floor.set_disable_terminal(true);
  floor.set_disable_shutdown(true);
  // The list mixes the names on purpose: the two file names are apart to show that order is kept,
  // REBOOT comes twice to show that duplicates are kept or removed together, and "reboot",
  // "SHUTDOWN" and "FUTURE_THING" must pass whatever the floor says.
  auto caps =
      Caps({"CONTROL_INPUT", "FILE_TO_DEVICE", "CLIPBOARD_TO_DEVICE", "REBOOT", "FILE_FROM_DEVICE",
            "CLIPBOARD_FROM_DEVICE", "FUTURE_THING", "REBOOT", "reboot", "SHUTDOWN"});
  EXPECT_EQ(filterCapabilities(caps, floor), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityFilterTest,
    ::testing::Values(
        FilterCase{
            "nothing_disabled",
            false,
            false,
            false,
            {"CONTROL_INPUT", "FILE_TO_DEVICE", "CLIPBOARD_TO_DEVICE", "REBOOT", "FILE_FROM_DEVICE",
             "CLIPBOARD_FROM_DEVICE", "FUTURE_THING", "REBOOT", "reboot", "SHUTDOWN"}},
        FilterCase{"no_files",
                   true,
                   false,
                   false,
                   {"CONTROL_INPUT", "CLIPBOARD_TO_DEVICE", "REBOOT", "CLIPBOARD_FROM_DEVICE",
                    "FUTURE_THING", "REBOOT", "reboot", "SHUTDOWN"}},
        FilterCase{"no_clipboard",
                   false,
                   true,
                   false,
                   {"CONTROL_INPUT", "FILE_TO_DEVICE", "REBOOT", "FILE_FROM_DEVICE", "FUTURE_THING",
                    "REBOOT", "reboot", "SHUTDOWN"}},
        FilterCase{"no_reboot",
                   false,
                   false,
                   true,
                   {"CONTROL_INPUT", "FILE_TO_DEVICE", "CLIPBOARD_TO_DEVICE", "FILE_FROM_DEVICE",
                    "CLIPBOARD_FROM_DEVICE", "FUTURE_THING", "reboot", "SHUTDOWN"}},
        FilterCase{
            "all", true, true, true, {"CONTROL_INPUT", "FUTURE_THING", "reboot", "SHUTDOWN"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A different case, a trailing space, a prefix and an empty string must all fail, because a loose
// match would grant control that the offer did not give.
TEST(OfferParamsTest, ControlNeedsTheExactName) {
  EXPECT_TRUE(hasControl(Caps({"REBOOT", "CONTROL_INPUT"})));
  for (const char* name : {"control_input", "CONTROL_INPUT ", "CONTROL", ""}) {
    EXPECT_FALSE(hasControl(Caps({name}))) << name;
  }
  // An empty list gives no control.
  EXPECT_FALSE(hasControl(Caps({})));
}

// Both limits are tried with their neighbours: 1 and 60 are kept, 0 and 61 become 60 s. The
// largest 32-bit value shows that a huge number is replaced as well, not converted.
TEST(OfferParamsTest, TheConsentTimeOutIsOneToSixtySecondsElseSixty) {
  const std::pair<uint32_t, base::Duration> cases[] = {
      {0, 60s}, {1, 1s}, {2, 2s}, {59, 59s}, {60, 60s}, {61, 60s}, {4294967295u, 60s}};
  for (auto [seconds, want] : cases) EXPECT_EQ(consentTimeout(seconds), want) << seconds;
}

TEST(OfferParamsTest, TheStartParametersComeFromOfferFloorAndConsent) {
  agentv1::SessionOffer offer;
  offer.set_technician_name("Julie Martin");
  *offer.mutable_capabilities() = Caps({"CONTROL_INPUT", "CLIPBOARD_TO_DEVICE"});
  // One above the limit, so the 60 s expected below come from the replacement and not from the
  // offer.
  offer.set_consent_timeout_seconds(61);
  agentv1::LocalFloor floor;
  floor.set_disable_clipboard(true);
  floor.set_disable_file_transfer(true);
  // The list given here lacks the offer's clipboard capability, which shows that Caps comes from
  // this argument while Control comes from the offer.
  session::StartParams params = startParams(offer, floor, "PC-COMPTA-02", true, {"CONTROL_INPUT"});
  session::StartParams want;
  want.TechnicianName = "Julie Martin";
  want.DeviceName = "PC-COMPTA-02";
  want.Control = true;
  want.ConsentRequired = true;
  want.ConsentTimeout = 60s;
  want.Caps = {"CONTROL_INPUT"};
  want.NoClipboard = true;
  want.NoFiles = true;
  // Compares whole structures, so a field that startParams set without being listed here would
  // fail the test too.
  EXPECT_EQ(params, want);
  // The offer conversion leaves the frame rate and quality at 0; this states the value itself,
  // since the comparison above would also accept a changed default.
  EXPECT_EQ(params.FPS, 0);
  EXPECT_EQ(params.Quality, 0);
}

// The id must not be able to change the path or add a query. In "../../enroll" the slashes become
// %2F, so the dots stay inside one segment and are harmless; "?", "#", "=", "%" and the space are
// escaped too. "é" is escaped byte by byte as its UTF-8 form, C3 A9. Letters, digits, "-", "_",
// "." and "~" stay as they are.
TEST(StreamUrlTest, TheSessionIdBecomesOnePathSegment) {
  const std::string gw = "wss://gw.example:8443/agent/v1/connect";
  const std::pair<const char*, const char*> cases[] = {
      {"s1", "wss://gw.example:8443/agent/v1/sessions/s1/stream"},
      {"3f2c-9A_b.~x", "wss://gw.example:8443/agent/v1/sessions/3f2c-9A_b.~x/stream"},
      {"../../enroll", "wss://gw.example:8443/agent/v1/sessions/..%2F..%2Fenroll/stream"},
      {"a/b", "wss://gw.example:8443/agent/v1/sessions/a%2Fb/stream"},
      {"a?x=1#f", "wss://gw.example:8443/agent/v1/sessions/a%3Fx%3D1%23f/stream"},
      {"a b%", "wss://gw.example:8443/agent/v1/sessions/a%20b%25/stream"},
      {"\\..", "wss://gw.example:8443/agent/v1/sessions/%5C../stream"},
      {"é", "wss://gw.example:8443/agent/v1/sessions/%C3%A9/stream"},
      {"...", "wss://gw.example:8443/agent/v1/sessions/.../stream"},
  };
  for (auto [id, want] : cases) {
    base::Result<std::string> url = streamURL(gw, id);
    // Stops the test on a refusal, because the next line reads the value.
    ASSERT_TRUE(url) << id;
    EXPECT_EQ(*url, want) << id;
  }
}

// The same path inside the query must survive, so a replace-all would break the first address. An
// address without the connect path comes back unchanged, without an error.
TEST(StreamUrlTest, OnlyTheFirstConnectPathIsReplacedAndOtherUrlsStay) {
  EXPECT_EQ(*streamURL("wss://h/agent/v1/connect?next=/agent/v1/connect", "s1"),
            "wss://h/agent/v1/sessions/s1/stream?next=/agent/v1/connect");
  EXPECT_EQ(*streamURL("wss://h/other", "s1"), "wss://h/other");
}

// Escaping cannot help here, since dots are left as they are: "sessions/../stream" would be
// resolved to "stream" one level up, "." would vanish, and an empty id would leave an empty
// segment.
TEST(StreamUrlTest, IdsThatNameNoSegmentOfTheirOwnAreRefused) {
  for (const char* id : {"", ".", ".."}) {
    base::Result<std::string> url = streamURL("wss://h/agent/v1/connect", id);
    ASSERT_FALSE(url) << id;
    EXPECT_EQ(url.error().message(), "identifiant de session invalide");
  }
}

}  // namespace
}  // namespace vls::core
