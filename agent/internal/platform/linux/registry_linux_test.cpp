/*
 * Runs the shared registry suite on the Linux backend, then checks what depends on its files:
 * updates from several processes, the layout on disk and the handling of a damaged hive. The
 * fixture gives each test a temporary root, and tests reach the files under it directly to inspect
 * or corrupt them.
 */
#include "agent/internal/platform/linux/registry_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "agent/internal/platform/suites/registry_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
using base::ErrorOf;
using ::testing::UnorderedElementsAreArray;

constexpr std::string_view kPolicyPath = "SOFTWARE\\Policies\\ORVANE\\VELISTO";
constexpr uint32_t kReadWrite =
    KeyAccess::kQueryValue | KeyAccess::kSetValue | KeyAccess::kWow64_64Key;

// Binary mode keeps the bytes as they are, so a comparison shows any change to the file.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

INSTANTIATE_TEST_SUITE_P(Linux, RegistrySuite,
                         ::testing::Values(RegistryBackend{"Linux", NewLinuxRegistry, ""}));

class LinuxRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the registry would land in a relative folder of the working directory.
    ASSERT_FALSE(temp_.path().empty());
    registry_ = NewLinuxRegistry(temp_.path());
  }

  // A failure is reported here but doesn't stop the test, and the result is then null, so callers
  // assert on it before use.
  std::unique_ptr<Key> Create(std::string_view path, uint32_t access = KeyAccess::kAllAccess,
                              RootKey root = RootKey::kLocalMachine) {
    auto created = registry_->CreateKey(root, path, access);
    EXPECT_TRUE(created) << created.error().message();
    return created ? std::move(created->key) : nullptr;
  }

  fs::path HiveFile(std::string_view name) const {
    return temp_.path() / "registry" / (std::string(name) + ".json");
  }

  TempDirForTests temp_;
  std::shared_ptr<Registry> registry_;
};

// Three writers add 60 values each under one key. If a writer saved a hive it had read before
// another's update, some of the 180 names would be missing at the end.
TEST_F(LinuxRegistryTest, ConcurrentWritersInTwoProcessesLoseNoUpdate) {
  ASSERT_TRUE(Create(kPolicyPath));
  constexpr int kWrites = 60;
  auto write_all = [&](const std::string& prefix) {
    // Each process uses its own registry object, as two programs would.
    auto registry = NewLinuxRegistry(temp_.path());
    auto key = registry->OpenKey(RootKey::kLocalMachine, kPolicyPath, kReadWrite);
    if (!key) return false;
    for (int i = 0; i < kWrites; ++i) {
      if ((*key)->SetDWordValue(prefix + std::to_string(i), static_cast<uint32_t>(i))) {
        return false;
      }
    }
    return true;
  };

  // The fork comes before the thread starts, so the child is copied from a process without that
  // second writer. It leaves through _exit, which skips the destructors and exit handlers that
  // belong to the parent's test run.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_all("child-") ? 0 : 1);
  // And a second writer thread in this process, on yet another registry object.
  bool thread_ok = false;
  std::thread thread([&] { thread_ok = write_all("thread-"); });
  bool parent_ok = write_all("parent-");
  // The join has to come before the assertions: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(parent_ok);
  ASSERT_TRUE(thread_ok);

  std::vector<std::string> expected;
  for (std::string prefix : {"child-", "parent-", "thread-"}) {
    for (int i = 0; i < kWrites; ++i) expected.push_back(prefix + std::to_string(i));
  }
  // The fixture's registry object wrote none of these values, so it must pick up what the other
  // objects stored.
  auto key = registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_TRUE(key);
  EXPECT_THAT((*key)->ReadValueNames().value(), UnorderedElementsAreArray(expected));
}

TEST_F(LinuxRegistryTest, HivesAreFilesOfTheirOwnAndLeaveNoTemporaryFiles) {
  auto machine = Create(kPolicyPath);
  ASSERT_TRUE(machine);
  ASSERT_FALSE(machine->SetDWordValue("AllowUnattended", 1));
  auto user = Create("Software\\Classes", KeyAccess::kAllAccess, RootKey::kCurrentUser);
  ASSERT_TRUE(user);
  ASSERT_FALSE(user->SetStringValue("x", "y"));

  // The user hive sits in a folder named after the effective user id, open to its owner alone.
  fs::path user_folder = temp_.path() / "registry" / "users" / std::to_string(::geteuid());
  EXPECT_TRUE(fs::exists(user_folder / "HKEY_CURRENT_USER.json"));
  EXPECT_EQ(fs::status(user_folder).permissions(), fs::perms::owner_all);
  std::vector<std::string> names;
  // The iterator doesn't descend, so users appears as a single name. A temporary file left beside
  // the machine hive would be an extra name and fail the match.
  for (const auto& entry : fs::directory_iterator(temp_.path() / "registry")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, UnorderedElementsAreArray(
                         {"HKEY_LOCAL_MACHINE.json", "HKEY_LOCAL_MACHINE.lock", "users"}));
}

TEST_F(LinuxRegistryTest, ADamagedHiveIsReportedAndNeverOverwritten) {
  ASSERT_TRUE(Create(kPolicyPath));
  // The text breaks off after next_id, so it starts like a hive but isn't complete JSON.
  std::string damaged = R"({"format":"vls-registry-hive","version":1,"next_id":)";
  {
    std::ofstream out(HiveFile("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  auto opened = registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_FALSE(opened);
  EXPECT_EQ(CodeOf(opened.error()), kErrorBadDatabase);
  // Creating a key would have to save the hive, which makes this the call that could replace the
  // damaged file with a fresh one.
  auto created =
      registry_->CreateKey(RootKey::kLocalMachine, "SOFTWARE\\Other", KeyAccess::kAllAccess);
  ASSERT_FALSE(created);
  EXPECT_EQ(CodeOf(created.error()), kErrorBadDatabase);
  EXPECT_EQ(ReadText(HiveFile("HKEY_LOCAL_MACHINE")), damaged);
}

}  // namespace
}  // namespace vls::platform
