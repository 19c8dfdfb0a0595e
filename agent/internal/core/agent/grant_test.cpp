/*
 * Runs the grant functions against a real file in a temporary directory and a fake clock set to
 * 10:00:00.25 UTC, which the tests move by hand. The first tests pin down what is written and when
 * a stored grant stops loading, comparing whole files so that a change in key order, spacing or
 * time format shows up. The table at the end stores one grant per case and asks hasReconnectGrant
 * about a later offer. Each test has its own directory and clock, so no grant carries over from
 * one to the next.
 */
#include "agent/internal/core/agent/grant.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/internal/config/files.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;

class GrantTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return paths_.StateDir / kGrantFileName; }
  void writeFile(const std::string& text) const {
    // An empty base::Error means success, hence ASSERT_FALSE. A fatal failure here leaves this
    // helper only; the calling test still goes on.
    ASSERT_FALSE(config::WriteFileAtomic(file(), text));
  }
  std::string readFile() const {
    // A file that can't be read yields a marker text, so a comparison fails with a readable
    // message instead of dereferencing an empty result.
    base::Result<std::string> text = config::ReadFile(file());
    return text ? *text : std::string("<absent>");
  }

  // Must stay declared before paths_, which is initialised from its path; members are built in the
  // order they are declared.
  platform::TempDirForTests dir_;
  config::Paths paths_ = config::NewPaths(dir_.path() / "data");
  // 2026-03-01T10:00:00.25Z
  base::FakeClock clock_{base::Time::FromCivil({2026, 3, 1, 10, 0, 0, 250000000})};
};

TEST_F(GrantTest, AGrantIsCompactJsonInLocalTimeWithItsEmptyMembersLeftOut) {
  // In a POSIX zone string the sign is reversed, so "CET-1" is one hour ahead of UTC. The reboot
  // grant written at 10:00:00.25Z therefore expires at 11:15:00.25+01:00, and the network grant
  // below at 11:02:00.25+01:00.
  base::ScopedTimeZone zone("CET-1");
  ASSERT_FALSE(writeReconnectGrant(paths_, clock_, "s1", "Julie", "1:marie"));
  EXPECT_EQ(readFile(),
            R"({"session_id":"s1","technician":"Julie","expires":"2026-03-01T11:15:00.25+01:00",)"
            R"("kind":"reboot","console":"1:marie"})");
  // The same grant without a console. Since the whole file is compared, this also proves that the
  // second write replaces the first and that the key disappears instead of staying as an empty
  // string.
  ASSERT_FALSE(writeReconnectGrant(paths_, clock_, "s1", "Julie", ""));
  EXPECT_EQ(readFile(),
            R"({"session_id":"s1","technician":"Julie","expires":"2026-03-01T11:15:00.25+01:00",)"
            R"("kind":"reboot"})");

  ASSERT_FALSE(writeResumeGrant(paths_, clock_, "s2", "Julie", "3:marie"));
  EXPECT_EQ(readFile(),
            R"({"session_id":"s2","technician":"Julie","expires":"2026-03-01T11:02:00.25+01:00",)"
            R"("kind":"network","console":"3:marie"})");

  // saveGrant keeps the zone of the time it is given: a UTC time is written with "Z" even though
  // the local zone is an hour ahead. Both kind and console are empty here, so both keys go.
  ASSERT_FALSE(saveGrant(paths_, {"s3", "Julie", clock_.Now().Add(1min).UTC(), "", ""}));
  EXPECT_EQ(readFile(),
            R"({"session_id":"s3","technician":"Julie","expires":"2026-03-01T10:01:00.25Z"})");
  // After four writes no temporary sibling may be left beside the grant.
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(GrantTest, AGrantIsValidUntilItExpiresAndStaysOnDiskAfterwards) {
  ASSERT_FALSE(writeResumeGrant(paths_, clock_, "s1", "Julie", "1:marie"));
  std::optional<ResumeGrant> grant = loadGrant(paths_, clock_);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->session_id, "s1");
  EXPECT_EQ(grant->technician, "Julie");
  EXPECT_EQ(grant->kind, "network");
  EXPECT_EQ(grant->console, "1:marie");
  EXPECT_TRUE(grant->expires.Equal(clock_.Now().Add(2min)));

  // One nanosecond before the expiry the grant still loads. The next step makes now equal to the
  // expiry, and that is already too late: the expiry must lie strictly after now.
  clock_.Advance(2min - 1ns);
  EXPECT_TRUE(loadGrant(paths_, clock_));
  clock_.Advance(1ns);
  EXPECT_FALSE(loadGrant(paths_, clock_));
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(GrantTest, AFileOf4096BytesIsReadAndOneOf4097IsNot) {
  const std::string grant =
      R"({"session_id":"s1","technician":"Julie","expires":"2026-03-01T10:10:00Z","kind":"reboot"})";
  for (size_t size : {kGrantMaxBytes, kGrantMaxBytes + 1}) {
    SCOPED_TRACE(size);
    // Trailing spaces are valid JSON whitespace, so the padding changes the size and nothing else.
    // The text must be shorter than 4096 bytes, as the subtraction is unsigned.
    writeFile(grant + std::string(size - grant.size(), ' '));
    EXPECT_EQ(loadGrant(paths_, clock_).has_value(), size <= kGrantMaxBytes);
  }
}

TEST_F(GrantTest, UnreadableFilesAreNoGrantAndAreKept) {
  // In turn: no text, a cut-off object, a root that is not an object, an expiry that is no date,
  // and a well-formed object without an expiry, which must not pass for a grant that never ends.
  for (const char* text : {"", "{", "[]", R"({"session_id":"s1","expires":"demain"})",
                           R"({"session_id":"s1","technician":"Julie"})"}) {
    SCOPED_TRACE(text);
    writeFile(text);
    EXPECT_FALSE(loadGrant(paths_, clock_));
    EXPECT_TRUE(std::filesystem::exists(file()));
  }
  std::filesystem::remove(file());
  EXPECT_FALSE(loadGrant(paths_, clock_));
}

TEST_F(GrantTest, UnknownKeysAreIgnored) {
  writeFile(
      R"({"session_id":"s1","technician":"Julie","expires":"2026-03-01T10:10:00Z","extra":1})");
  std::optional<ResumeGrant> grant = loadGrant(paths_, clock_);
  ASSERT_TRUE(grant);
  // A missing kind does not make the grant invalid; it reads back as empty, and hasReconnectGrant
  // then applies the rule for kinds other than "network".
  EXPECT_EQ(grant->kind, "");
}

TEST_F(GrantTest, RemovingDeletesTheFileAndAMissingFileIsNoFault) {
  ASSERT_FALSE(writeReconnectGrant(paths_, clock_, "s1", "Julie", "1:marie"));
  removeReconnectGrant(paths_);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The function returns nothing, so the check is simply that a second removal, with the file
  // gone, comes back normally.
  removeReconnectGrant(paths_);
}

struct MatchCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* kind;        // of the grant on file
  const char* console;     // of the grant on file
  const char* reconnect;   // the offer's reconnect_session_id
  const char* technician;  // the offer's technician
  const char* identity;    // screenIdentity now
  base::Duration later;    // how long after the write the offer comes
  bool matches;
};

class GrantMatchTest : public GrantTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(GrantMatchTest, TheGrantWaivesConsentOnlyForItsOwnSessionTechnicianAndConsole) {
  const MatchCase& c = GetParam();
  // saveGrant is used instead of the two writers so that a case can store an empty kind or a
  // console of its choice. Every grant gets two minutes whatever its kind, which is why the
  // "expired" case needs only a 2min delay for a reboot grant.
  ASSERT_FALSE(
      saveGrant(paths_, {"s1", "Julie Martin", clock_.Now().Add(2min), c.kind, c.console}));
  clock_.Advance(c.later);
  auto identity = [&] { return std::string(c.identity); };
  EXPECT_EQ(hasReconnectGrant(c.reconnect, c.technician, identity, paths_, clock_), c.matches);
}

// For a reboot grant only the part after the colon counts: "1:marie" fits "4:marie" and the bare
// "4:", but neither "4:paul" nor "4:marie-claire", so a shared prefix is not enough. A grant from
// "3:" names no user and fits "4:" but not "4:marie". A network grant needs the whole text equal,
// session number included, and two empty consoles still don't match.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrantMatchTest,
    ::testing::Values(
        // The session, its technician and the validity, with a console that would fit.
        MatchCase{"same_session", "reboot", "1:marie", "s1", "Julie Martin", "4:", 0s, true},
        MatchCase{"empty_reconnect_id", "reboot", "1:marie", "", "Julie Martin", "4:", 0s, false},
        MatchCase{"other_session", "reboot", "1:marie", "s2", "Julie Martin", "4:", 0s, false},
        MatchCase{"session_case", "reboot", "1:marie", "S1", "Julie Martin", "4:", 0s, false},
        MatchCase{"technician_case", "reboot", "1:marie", "s1", "julie martin", "4:", 0s, false},
        MatchCase{"technician_space", "reboot", "1:marie", "s1", "Julie Martin ", "4:", 0s, false},
        MatchCase{"expired", "reboot", "1:marie", "s1", "Julie Martin", "4:", 2min, false},
        // After a restart: the logon screen, or the consenting user in whatever session.
        MatchCase{"reboot_same_user_other_session", "reboot", "1:marie", "s1", "Julie Martin",
                  "4:marie", 0s, true},
        MatchCase{"reboot_same_session_and_user", "reboot", "1:marie", "s1", "Julie Martin",
                  "1:marie", 0s, true},
        MatchCase{"reboot_other_user", "reboot", "1:marie", "s1", "Julie Martin", "4:paul", 0s,
                  false},
        MatchCase{"reboot_user_name_longer", "reboot", "1:marie", "s1", "Julie Martin",
                  "4:marie-claire", 0s, false},
        MatchCase{"reboot_console_unreadable", "reboot", "1:marie", "s1", "Julie Martin", "", 0s,
                  false},
        MatchCase{"reboot_from_the_logon_screen_still", "reboot", "3:", "s1", "Julie Martin",
                  "4:", 0s, true},
        MatchCase{"reboot_from_the_logon_screen_then_user", "reboot", "3:", "s1", "Julie Martin",
                  "4:marie", 0s, false},
        MatchCase{"reboot_without_console_logon_screen", "reboot", "", "s1", "Julie Martin",
                  "4:", 0s, true},
        MatchCase{"reboot_without_console_user", "reboot", "", "s1", "Julie Martin", "4:marie", 0s,
                  false},
        MatchCase{"no_kind_logon_screen", "", "", "s1", "Julie Martin", "4:", 0s, true},
        MatchCase{"no_kind_user", "", "", "s1", "Julie Martin", "4:marie", 0s, false},
        MatchCase{"network_same_user", "network", "1:marie", "s1", "Julie Martin", "1:marie", 1min,
                  true},
        MatchCase{"network_other_user", "network", "1:marie", "s1", "Julie Martin", "1:paul", 0s,
                  false},
        MatchCase{"network_logon_screen_still", "network", "3:", "s1", "Julie Martin", "3:", 0s,
                  true},
        MatchCase{"network_logon_screen_then_user", "network", "3:", "s1", "Julie Martin",
                  "3:marie", 0s, false},
        MatchCase{"network_no_console_in_grant", "network", "", "s1", "Julie Martin", "", 0s,
                  false},
        MatchCase{"network_console_unreadable", "network", "1:marie", "s1", "Julie Martin", "", 0s,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vls::core
