/*
 * Drives the Linux shutdown backend through the Shutdown interface and checks the outcome by
 * reading its records back with ReadShutdownRequests. Files written into the shutdown folder make
 * calls fail, and removing them makes the same backend object work again. The shared ShutdownSuite
 * runs on this backend too, and a last test reaches it through the system factory. The fixture
 * adds a fake clock, so that recorded times can be compared exactly.
 */
#include "agent/internal/platform/linux/shutdown_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/suites/shutdown_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A default argument is not part of a function's type, so this wrapper gives the suite a factory
// taking the root alone. Records made there are stamped by the system clock.
std::shared_ptr<Shutdown> MakeLinuxShutdown(const fs::path& root) { return NewLinuxShutdown(root); }

INSTANTIATE_TEST_SUITE_P(Linux, ShutdownSuite,
                         ::testing::Values(ShutdownBackend{"Linux", MakeLinuxShutdown}));

class LinuxShutdownTest : public ::testing::Test {
 protected:
  void WriteSteeringFile(std::string_view name, std::string_view content) {
    // The folder may not exist before the first request, and the stream below would then fail
    // without a word.
    fs::create_directories(ShutdownFolder(root_.path()));
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next backend call.
    std::ofstream(ShutdownFolder(root_.path()) / name) << content;
  }
  std::vector<ShutdownRequest> Requests() {
    auto requests = ReadShutdownRequests(root_.path());
    // EXPECT rather than ASSERT, which needs a function returning void. After a failed read the
    // test goes on with an empty list.
    EXPECT_TRUE(requests) << requests.error().message();
    return requests.value_or(std::vector<ShutdownRequest>{});
  }

  // Order matters: `shutdown_` is built from `root_` and `clock_`, so both come first. Members are
  // destroyed in reverse, which also lets the clock outlive the fixture's hold on the backend.
  TempDirForTests root_;
  base::FakeClock clock_{base::Time::Unix(1714996800, 500000000)};  // 2024-05-06T12:00:00.5Z
  std::shared_ptr<Shutdown> shutdown_ = NewLinuxShutdown(root_.path(), clock_);
};

TEST_F(LinuxShutdownTest, RecordsEachRequestInsteadOfShuttingDown) {
  ASSERT_FALSE(root_.path().empty());
  EXPECT_TRUE(Requests().empty());  // nothing asked yet, not even the folder

  // An Error tests true when it holds a failure, so EXPECT_FALSE here means the call succeeded.
  EXPECT_FALSE(shutdown_->EnableShutdownPrivilege());
  // Quotes, a line break, a tab and accented letters: each must be escaped or kept so that the
  // record stays on one line and reads back unchanged.
  const std::string message =
      "Redémarrage demandé par \"Jean\" : enregistrez votre travail.\nÀ bientôt\t!";
  ASSERT_FALSE(shutdown_->InitiateSystemShutdownEx(message, 60, true, true,
                                                   kShutdownReasonPlannedMaintenance));
  // 12:00:00.5 plus 90 seconds gives the 12:01:30.5 expected below, which shows that the clock is
  // read at each request and not once at construction.
  clock_.Advance(90s);
  ASSERT_FALSE(shutdown_->InitiateSystemShutdownEx("", 0, false, false, 0));

  std::vector<ShutdownRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].time.Format3339Nano(), "2024-05-06T12:00:00.5Z");
  EXPECT_EQ(requests[0].message, message);
  EXPECT_EQ(requests[0].delay_seconds, 60u);
  EXPECT_TRUE(requests[0].force_apps_closed);
  EXPECT_TRUE(requests[0].reboot_after);
  EXPECT_EQ(requests[0].reason, 0x80040001u);
  EXPECT_EQ(requests[1].time.Format3339Nano(), "2024-05-06T12:01:30.5Z");
  EXPECT_EQ(requests[1].message, "");
  EXPECT_FALSE(requests[1].force_apps_closed);
  EXPECT_FALSE(requests[1].reboot_after);
  EXPECT_EQ(requests[1].reason, 0u);

  // The reason is written as hexadecimal, for people reading the file.
  std::ifstream in(ShutdownFolder(root_.path()) / "requests.jsonl");
  // Records are appended, so the first line is the first request. The text searched for has no
  // space after the colon, which ties the test to the compact JSON form.
  std::string first_line;
  std::getline(in, first_line);
  EXPECT_NE(first_line.find("\"reason\":\"0x80040001\""), std::string::npos) << first_line;
}

TEST_F(LinuxShutdownTest, AMissingPrivilegeIsNotAllAssigned) {
  WriteSteeringFile("no-privilege", "");
  base::Error err = shutdown_->EnableShutdownPrivilege();
  EXPECT_TRUE(base::Is(err, ErrNotAllAssigned));
  EXPECT_EQ(CodeOf(err), kErrorNotAllAssigned);

  // The same backend object must now succeed, so the presence of the file cannot have been
  // remembered.
  fs::remove(ShutdownFolder(root_.path()) / "no-privilege");
  EXPECT_FALSE(shutdown_->EnableShutdownPrivilege());
}

TEST_F(LinuxShutdownTest, AFailFileMakesTheCallFailWithItsCodeAndRecordNothing) {
  // Between them the contents cover a trailing newline, a bare decimal, and a hexadecimal number
  // with blanks around it.
  const std::pair<std::string, uint32_t> cases[] = {
      {"1115\n", 1115},  // ERROR_SHUTDOWN_IN_PROGRESS
      {"1190", 1190},    // ERROR_SHUTDOWN_IS_SCHEDULED
      {" 0x5 ", kErrorAccessDenied},
  };
  for (const auto& [content, code] : cases) {
    WriteSteeringFile("fail", content);
    base::Error err = shutdown_->InitiateSystemShutdownEx("x", 10, true, true, 0);
    ASSERT_TRUE(err) << content;
    EXPECT_EQ(CodeOf(err), code) << content;
    // Codes with a sentinel come as the sentinel.
    EXPECT_EQ(base::Is(err, ErrAccessDenied), code == kErrorAccessDenied) << content;
  }

  // A file that holds no error code is a broken fixture, not a success.
  for (const std::string content : {"", "0", "oui"}) {
    WriteSteeringFile("fail", content);
    base::Error err = shutdown_->InitiateSystemShutdownEx("x", 10, true, true, 0);
    EXPECT_EQ(CodeOf(err), kErrorInvalidData) << "'" << content << "'";
  }
  // Six calls have failed by now, three with a code and three on unusable content, and none may
  // have left a record.
  EXPECT_TRUE(Requests().empty());

  fs::remove(ShutdownFolder(root_.path()) / "fail");
  EXPECT_FALSE(shutdown_->InitiateSystemShutdownEx("x", 10, true, true, 0));
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(LinuxShutdownTest, ADamagedRecordIsInvalidData) {
  ASSERT_FALSE(shutdown_->InitiateSystemShutdownEx("x", 10, true, true, 0));
  // The added line is valid JSON, but its time cannot be parsed. One such line fails the whole
  // read, even though the record before it is good.
  std::ofstream(ShutdownFolder(root_.path()) / "requests.jsonl", std::ios::app)
      << "{\"time\": \"hier\"}\n";
  auto requests = ReadShutdownRequests(root_.path());
  ASSERT_FALSE(requests);
  EXPECT_EQ(CodeOf(requests.error()), kErrorInvalidData);
}

// Writes through the factory's System and reads under the same root, so it fails if NewLinuxSystem
// gives the backend another folder.
TEST(LinuxSystem, HoldsTheShutdownOnItsRoot) {
  TempDirForTests root;
  System system = NewLinuxSystem(root.path());
  ASSERT_TRUE(system.shutdown);
  ASSERT_FALSE(system.shutdown->InitiateSystemShutdownEx("m", 10, true, true, 1));
  auto requests = ReadShutdownRequests(root.path());
  ASSERT_TRUE(requests);
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ(requests->front().message, "m");
}

}  // namespace
}  // namespace vls::platform
