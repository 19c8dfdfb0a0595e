#include "agent/internal/platform/linux/registry_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
using base::ErrorOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr std::string_view kPolicyPath = "SOFTWARE\\Policies\\ORVANE\\VELISTO";
constexpr uint32_t kReadWrite =
    KeyAccess::kQueryValue | KeyAccess::kSetValue | KeyAccess::kWow64_64Key;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LinuxRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    registry_ = NewLinuxRegistry(temp_.path());
  }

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

TEST_F(LinuxRegistryTest, EveryValueTypeRoundTrips) {
  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  const std::pair<std::string, Value> values[] = {
      {"Text", Value::String("VELISTO — assistance à distance")},
      {"Empty", Value::String("")},
      {"Expand", Value::ExpandString("%SystemRoot%\\System32")},
      {"List", Value::Strings({"un", "", "trois"})},
      {"NoList", Value::Strings({})},
      {"Small", Value::Dword(0xFFFFFFFF)},
      {"Large", Value::Qword(0xFFFFFFFFFFFFFFFF)},
      {"Bytes", Value::Binary({0x00, 0x01, 0xFE, 0xFF})},
      {"NoBytes", Value::Binary({})},
      {"", Value::String("the default value")},
  };
  for (const auto& [name, value] : values) ASSERT_FALSE(key->SetValue(name, value)) << name;

  // Read back through a new registry object: nothing comes from memory.
  auto again = NewLinuxRegistry(temp_.path())
                   ->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_TRUE(again);
  for (const auto& [name, value] : values) {
    auto read = (*again)->GetValue(name);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->type(), value.type()) << name;
    EXPECT_EQ(*read, value) << name;
  }
  EXPECT_EQ((*again)->GetStringValue("Expand").value(), "%SystemRoot%\\System32");
  EXPECT_EQ((*again)->GetIntegerValue("Small").value(), 0xFFFFFFFFu);
  EXPECT_EQ((*again)->GetIntegerValue("Large").value(), 0xFFFFFFFFFFFFFFFFu);
  EXPECT_THAT((*again)->GetStringsValue("List").value(), ElementsAre("un", "", "trois"));
  EXPECT_THAT((*again)->GetBinaryValue("Bytes").value(), ElementsAre(0x00, 0x01, 0xFE, 0xFF));
}

TEST_F(LinuxRegistryTest, TypedSettersWriteTheirTypes) {
  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetStringValue("s", "x"));
  ASSERT_FALSE(key->SetExpandStringValue("e", "%x%"));
  ASSERT_FALSE(key->SetStringsValue("m", {"a"}));
  ASSERT_FALSE(key->SetDWordValue("d", 3));
  ASSERT_FALSE(key->SetQWordValue("q", 4));
  ASSERT_FALSE(key->SetBinaryValue("b", {5}));
  const std::pair<std::string, ValueType> expected[] = {
      {"s", ValueType::kString}, {"e", ValueType::kExpandString}, {"m", ValueType::kMultiString},
      {"d", ValueType::kDword},  {"q", ValueType::kQword},        {"b", ValueType::kBinary},
  };
  for (const auto& [name, type] : expected) EXPECT_EQ(key->GetValue(name)->type(), type) << name;
}

TEST_F(LinuxRegistryTest, MissingKeyMissingValueAndWrongTypeAreDistinct) {
  auto missing_key = registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_FALSE(missing_key);
  EXPECT_TRUE(base::Is(missing_key.error(), ErrNotExist));
  EXPECT_EQ(CodeOf(missing_key.error()), kErrorFileNotFound);

  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetStringValue("Text", "1"));
  ASSERT_FALSE(key->SetDWordValue("Number", 1));
  ASSERT_FALSE(key->SetQWordValue("Big", 1));

  auto missing = key->GetIntegerValue("AllowUnattended");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
  EXPECT_FALSE(base::Is(missing.error(), ErrUnexpectedType));

  struct WrongType {
    std::string what;
    base::Error err;
  };
  const WrongType cases[] = {
      {"integer of a text", ErrorOf(key->GetIntegerValue("Text"))},
      {"text of a DWORD", ErrorOf(key->GetStringValue("Number"))},
      {"list of a text", ErrorOf(key->GetStringsValue("Text"))},
      {"bytes of a QWORD", ErrorOf(key->GetBinaryValue("Big"))},
  };
  for (const WrongType& c : cases) {
    EXPECT_TRUE(base::Is(c.err, ErrUnexpectedType)) << c.what;
    EXPECT_FALSE(base::Is(c.err, ErrNotExist)) << c.what;
  }
}

TEST_F(LinuxRegistryTest, NamesIgnoreCaseAndKeepTheirOwn) {
  auto key = Create("Software\\Orvane\\Velisto");
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetDWordValue("AllowUnattended", 1));

  auto same = registry_->OpenKey(RootKey::kLocalMachine, "SOFTWARE\\ORVANE\\velisto",
                                 KeyAccess::kAllAccess);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->GetIntegerValue("allowunattended").value(), 1u);
  // Overwriting under another case keeps the name first given.
  ASSERT_FALSE((*same)->SetDWordValue("ALLOWUNATTENDED", 0));
  EXPECT_THAT((*same)->ReadValueNames().value(), ElementsAre("AllowUnattended"));

  auto created =
      registry_->CreateKey(RootKey::kLocalMachine, "SOFTWARE\\ORVANE", KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->opened_existing);
  EXPECT_THAT(created->key->ReadSubKeyNames().value(), ElementsAre("Velisto"));
  auto root = registry_->OpenKey(RootKey::kLocalMachine, "", KeyAccess::kRead);
  ASSERT_TRUE(root);
  EXPECT_THAT((*root)->ReadSubKeyNames().value(), ElementsAre("Software"));
}

TEST_F(LinuxRegistryTest, ListsSubkeysByUpperCaseNameAndValuesInOrderOfCreation) {
  auto key = Create("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  ASSERT_TRUE(key);
  for (std::string name : {"zeta", "Alpha", "{1B2C}", "beta", "_is1"}) {
    ASSERT_TRUE(key->CreateKey(name, KeyAccess::kAllAccess)) << name;
  }
  // "_" (0x5F) sorts after the upper-case letters, as in the Windows registry.
  EXPECT_THAT(key->ReadSubKeyNames().value(),
              ElementsAre("Alpha", "beta", "zeta", "_is1", "{1B2C}"));
  for (std::string name : {"Publisher", "DisplayName", "EstimatedSize"}) {
    ASSERT_FALSE(key->SetStringValue(name, "x"));
  }
  EXPECT_THAT(key->ReadValueNames().value(),
              ElementsAre("Publisher", "DisplayName", "EstimatedSize"));
  auto info = key->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subkey_count, 5u);
  EXPECT_EQ(info->value_count, 3u);
}

TEST_F(LinuxRegistryTest, KeysOpenAndCreateRelativeToAnOpenKey) {
  auto software = Create("SOFTWARE");
  ASSERT_TRUE(software);
  auto created = software->CreateKey("Policies\\ORVANE\\VELISTO", kReadWrite);
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->opened_existing);
  ASSERT_FALSE(created->key->SetDWordValue("DisableReboot", 1));
  auto opened = software->OpenKey("Policies\\ORVANE\\VELISTO\\", KeyAccess::kQueryValue);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->GetIntegerValue("DisableReboot").value(), 1u);
  auto direct = registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kQueryValue);
  ASSERT_TRUE(direct);
  EXPECT_EQ((*direct)->GetIntegerValue("DisableReboot").value(), 1u);
}

TEST_F(LinuxRegistryTest, DeletesValuesAndKeys) {
  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetDWordValue("AllowUnattended", 1));
  ASSERT_FALSE(key->DeleteValue("allowunattended"));
  EXPECT_TRUE(base::Is(ErrorOf(key->GetValue("AllowUnattended")), ErrNotExist));
  EXPECT_TRUE(base::Is(key->DeleteValue("AllowUnattended"), ErrNotExist));

  // A key with subkeys is not deleted; a leaf is.
  EXPECT_TRUE(base::Is(registry_->DeleteKey(RootKey::kLocalMachine, "SOFTWARE\\Policies", 0),
                       ErrAccessDenied));
  ASSERT_FALSE(registry_->DeleteKey(RootKey::kLocalMachine, kPolicyPath, 0));
  EXPECT_TRUE(base::Is(registry_->DeleteKey(RootKey::kLocalMachine, kPolicyPath, 0), ErrNotExist));
  EXPECT_TRUE(
      base::Is(ErrorOf(registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead)),
               ErrNotExist));
  EXPECT_TRUE(base::Is(registry_->DeleteKey(RootKey::kLocalMachine, "", 0), ErrAccessDenied));
}

TEST_F(LinuxRegistryTest, AHandleToADeletedKeyStaysDeadEvenWhenTheNameComesBack) {
  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  ASSERT_FALSE(registry_->DeleteKey(RootKey::kLocalMachine, kPolicyPath, 0));
  EXPECT_TRUE(base::Is(ErrorOf(key->GetValue("x")), ErrKeyDeleted));
  EXPECT_TRUE(base::Is(key->SetDWordValue("x", 1), ErrKeyDeleted));

  auto again = Create(kPolicyPath);
  ASSERT_TRUE(again);
  ASSERT_FALSE(again->SetDWordValue("x", 2));
  EXPECT_TRUE(base::Is(ErrorOf(key->GetValue("x")), ErrKeyDeleted));
  EXPECT_TRUE(base::Is(ErrorOf(key->ReadValueNames()), ErrKeyDeleted));
  EXPECT_EQ(again->GetIntegerValue("x").value(), 2u);
}

TEST_F(LinuxRegistryTest, TheAccessMaskIsEnforced) {
  ASSERT_TRUE(Create(kPolicyPath));
  auto query = registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kQueryValue);
  ASSERT_TRUE(query);
  EXPECT_TRUE(base::Is((*query)->SetDWordValue("x", 1), ErrAccessDenied));
  EXPECT_TRUE(base::Is((*query)->DeleteValue("x"), ErrAccessDenied));
  EXPECT_TRUE(base::Is(ErrorOf((*query)->ReadSubKeyNames()), ErrAccessDenied));
  EXPECT_TRUE(
      base::Is(ErrorOf((*query)->CreateKey("sub", KeyAccess::kAllAccess)), ErrAccessDenied));

  auto enumerate =
      registry_->OpenKey(RootKey::kLocalMachine, "SOFTWARE", KeyAccess::kEnumerateSubKeys);
  ASSERT_TRUE(enumerate);
  EXPECT_TRUE((*enumerate)->ReadSubKeyNames());
  EXPECT_TRUE(base::Is(ErrorOf((*enumerate)->GetValue("x")), ErrAccessDenied));
  EXPECT_TRUE(base::Is(ErrorOf((*enumerate)->Stat()), ErrAccessDenied));
}

TEST_F(LinuxRegistryTest, TheThirtyTwoBitViewLivesUnderWow6432Node) {
  auto key = Create("SOFTWARE\\Vendor\\App", KeyAccess::kAllAccess | KeyAccess::kWow64_32Key);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetStringValue("DisplayName", "32-bit"));
  auto native = registry_->OpenKey(RootKey::kLocalMachine, "SOFTWARE\\WOW6432Node\\Vendor\\App",
                                   KeyAccess::kRead | KeyAccess::kWow64_64Key);
  ASSERT_TRUE(native);
  EXPECT_EQ((*native)->GetStringValue("DisplayName").value(), "32-bit");
  EXPECT_TRUE(base::Is(ErrorOf(registry_->OpenKey(RootKey::kLocalMachine, "SOFTWARE\\Vendor",
                                                  KeyAccess::kRead | KeyAccess::kWow64_64Key)),
                       ErrNotExist));
  // A key opened in the 32-bit view opens its subkeys in that view.
  auto software = registry_->OpenKey(RootKey::kLocalMachine, "SOFTWARE",
                                     KeyAccess::kRead | KeyAccess::kWow64_32Key);
  ASSERT_TRUE(software);
  EXPECT_TRUE((*software)->OpenKey("Vendor\\App", KeyAccess::kRead));
  ASSERT_FALSE(registry_->DeleteKey(RootKey::kLocalMachine, "SOFTWARE\\Vendor\\App",
                                    KeyAccess::kWow64_32Key));
  EXPECT_TRUE(base::Is(ErrorOf(native->get()->GetValue("DisplayName")), ErrKeyDeleted));
}

TEST_F(LinuxRegistryTest, MalformedPathsAreInvalidParameters) {
  const std::string paths[] = {"\\SOFTWARE", "SOFTWARE\\\\X", std::string(256, 'k'),
                               std::string("A\0B", 3)};
  for (const std::string& path : paths) {
    auto key = registry_->CreateKey(RootKey::kLocalMachine, path, KeyAccess::kAllAccess);
    ASSERT_FALSE(key) << path;
    EXPECT_TRUE(base::Is(key.error(), ErrInvalidParameter)) << path;
  }
  EXPECT_TRUE(Create(std::string(255, 'k')));
}

TEST_F(LinuxRegistryTest, TextsAreCheckedBeforeTheyAreStored) {
  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  EXPECT_TRUE(base::Is(key->SetStringValue("nul", std::string("a\0b", 3)), ErrInvalidParameter));
  EXPECT_TRUE(
      base::Is(key->SetStringsValue("nul", {"ok", std::string("a\0b", 3)}), ErrInvalidParameter));
  EXPECT_TRUE(base::Is(key->SetValue("none", Value()), ErrInvalidParameter));
  EXPECT_THAT(key->ReadValueNames().value(), IsEmpty());

  ASSERT_FALSE(key->SetStringValue("latin1", "caf\xE9"));
  EXPECT_EQ(key->GetStringValue("latin1").value(), "caf\uFFFD");
}

TEST_F(LinuxRegistryTest, TheLastWriteTimeFollowsChanges) {
  auto key = Create(kPolicyPath);
  ASSERT_TRUE(key);
  auto before = key->Stat();
  ASSERT_TRUE(before);
  EXPECT_GT(before->last_write_time.time_since_epoch().count(), 0);
  ASSERT_FALSE(key->SetDWordValue("x", 1));
  auto after = key->Stat();
  ASSERT_TRUE(after);
  EXPECT_GE(after->last_write_time, before->last_write_time);
  EXPECT_EQ(after->value_count, 1u);
}

TEST_F(LinuxRegistryTest, AnotherInstanceSeesEveryChangeAtItsNextRead) {
  auto writer = Create(kPolicyPath);
  ASSERT_TRUE(writer);
  auto other = NewLinuxRegistry(temp_.path());
  auto reader = other->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(base::Is(ErrorOf((*reader)->GetIntegerValue("DisableTerminal")), ErrNotExist));
  for (uint32_t value : {1u, 0u, 7u}) {
    ASSERT_FALSE(writer->SetDWordValue("DisableTerminal", value));
    EXPECT_EQ((*reader)->GetIntegerValue("DisableTerminal").value(), value);
  }
  ASSERT_FALSE(writer->DeleteValue("DisableTerminal"));
  EXPECT_TRUE(base::Is(ErrorOf((*reader)->GetIntegerValue("DisableTerminal")), ErrNotExist));
}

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

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_all("child-") ? 0 : 1);
  // And a second writer thread in this process, on yet another registry object.
  bool thread_ok = false;
  std::thread thread([&] { thread_ok = write_all("thread-"); });
  bool parent_ok = write_all("parent-");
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

  EXPECT_TRUE(
      base::Is(ErrorOf(registry_->OpenKey(RootKey::kCurrentUser, kPolicyPath, KeyAccess::kRead)),
               ErrNotExist));
  EXPECT_TRUE(
      base::Is(ErrorOf(registry_->OpenKey(RootKey::kUsers, "Software\\Classes", KeyAccess::kRead)),
               ErrNotExist));

  fs::path user_folder = temp_.path() / "registry" / "users" / std::to_string(::geteuid());
  EXPECT_TRUE(fs::exists(user_folder / "HKEY_CURRENT_USER.json"));
  EXPECT_EQ(fs::status(user_folder).permissions(), fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_.path() / "registry")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, UnorderedElementsAreArray(
                         {"HKEY_LOCAL_MACHINE.json", "HKEY_LOCAL_MACHINE.lock", "users"}));
}

TEST_F(LinuxRegistryTest, ADamagedHiveIsReportedAndNeverOverwritten) {
  ASSERT_TRUE(Create(kPolicyPath));
  std::string damaged = R"({"format":"vls-registry-hive","version":1,"next_id":)";
  {
    std::ofstream out(HiveFile("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  auto opened = registry_->OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_FALSE(opened);
  EXPECT_EQ(CodeOf(opened.error()), kErrorBadDatabase);
  auto created =
      registry_->CreateKey(RootKey::kLocalMachine, "SOFTWARE\\Other", KeyAccess::kAllAccess);
  ASSERT_FALSE(created);
  EXPECT_EQ(CodeOf(created.error()), kErrorBadDatabase);
  EXPECT_EQ(ReadText(HiveFile("HKEY_LOCAL_MACHINE")), damaged);
}

}  // namespace
}  // namespace vls::platform
