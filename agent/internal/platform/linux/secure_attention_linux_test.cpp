/*
 * Runs the shared secure attention suite on the Linux backend, then checks the record file itself.
 * The fixture sets up a session table with one active user, whose token a test can impersonate, so
 * records from that user and from the test process can be told apart.
 */
#include "agent/internal/platform/linux/secure_attention_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/suites/secure_attention_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// All the callbacks get the same root, so the desktop reader sees what a send wrote and the marker
// governs the sender under test.
INSTANTIATE_TEST_SUITE_P(
    Linux, SecureAttentionSuite,
    ::testing::Values(SecureAttentionBackend{
        "Linux",
        [](const fs::path& root) { return NewLinuxSecureAttention(root, NewLinuxTokens(root)); },
        [](const fs::path& root) { return NewLinuxInputDesktop(root); },
        [](const fs::path& root) { return !fs::exists(SecureAttentionMarkerFile(root)); },
        [](const fs::path& root) {
          // Availability depends on the marker's existence, not on its content.
          WriteFileForTests(SecureAttentionMarkerFile(root), "1");
          return true;
        },
        [] { return std::string(); }}));

// A missing file gives an empty list, and a line that isn't valid JSON throws and fails the test.
std::vector<boost::json::object> Records(const fs::path& file) {
  std::ifstream in(file);
  std::vector<boost::json::object> records;
  for (std::string line; std::getline(in, line);) {
    records.push_back(boost::json::parse(line).as_object());
  }
  return records;
}

class LinuxSecureAttentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileForTests(SessionTableFile(dir_.path()), R"({"console_session": 2, "sessions": [
        {"id": 2, "user": "lea", "domain": "PC-07", "state": "active", "sid": "S-1-5-21-4-5-6-1001",
         "uid": 61001, "gid": 61005, "logon_id": 9001}]})");
  }

  TempDirForTests dir_;
  // The order of these members matters: the tokens need the folder's path, and the sender needs
  // the tokens.
  std::shared_ptr<Tokens> tokens_ = NewLinuxTokens(dir_.path());
  std::shared_ptr<SecureAttention> sas_ = NewLinuxSecureAttention(dir_.path(), tokens_);
};

TEST_F(LinuxSecureAttentionTest, EachSendIsRecordedWithItsCaller) {
  ASSERT_TRUE(sas_->Available());
  auto user = tokens_->SessionUserToken(2);
  ASSERT_TRUE(user);
  // As the impersonated user, on a thread of its own.
  std::thread([&] {
    // The thread keeps the impersonation away from the test's main thread. It is joined before the
    // second send, so records[0] is always the user's and records[1] the process's.
    ASSERT_FALSE(tokens_->Impersonate(**user));
    EXPECT_FALSE(sas_->Send(false));
    EXPECT_FALSE(tokens_->RevertToSelf());
  }).join();
  // As this process.
  EXPECT_FALSE(sas_->Send(false));

  std::vector<boost::json::object> records = Records(SecureAttentionRecordFile(dir_.path()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("sid").as_string(), "S-1-5-21-4-5-6-1001");
  EXPECT_EQ(records[0].at("session").as_int64(), 2);
  EXPECT_EQ(records[0].at("as_user").as_bool(), false);
  EXPECT_TRUE(records[0].at("time").as_string().ends_with("Z"));
  // Only root has a fixed identity here, the system SID in session 0. For another account the
  // values depend on the machine, so they aren't checked.
  if (::geteuid() == 0) {
    EXPECT_EQ(records[1].at("sid").as_string(), "S-1-5-18");
    EXPECT_EQ(records[1].at("session").as_int64(), 0);
  }
}

// Send looks for the marker before it writes, so a refusal must leave no record file at all.
TEST_F(LinuxSecureAttentionTest, ASendRefusedByTheMarkerIsNotRecorded) {
  WriteFileForTests(SecureAttentionMarkerFile(dir_.path()), "1");
  EXPECT_TRUE(base::Is(sas_->Send(false), ErrNotSupported));
  EXPECT_FALSE(fs::exists(SecureAttentionRecordFile(dir_.path())));
}

}  // namespace
}  // namespace vls::platform
