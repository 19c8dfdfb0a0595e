// The cases every Registry backend passes. A backend's test file includes this header and runs
// them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, RegistrySuite, Values(backend)).
//
// Every key a case makes lies under SOFTWARE\VlsAgentTests\<random> of its root (in either
// view), deleted at the case's end, so a run on a real machine leaves nothing in its registry.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct RegistryBackend {
  std::string name;  // the instantiation's label
  // A registry object. A backend that keeps its hives in files puts them under `root`, a fresh
  // folder for each case; objects made on the same root see the same keys.
  std::shared_ptr<Registry> (*make)(const std::filesystem::path& root);
  // Why this system lists subkeys and values in another order than Windows (subkeys by
  // upper-case name, values in the order they were first set), or "" when it keeps that order.
  std::string other_listing_order;
};

// GoogleTest calls this when it prints a parameter; without it a failing case would show the
// struct as raw bytes instead of the backend's name.
inline void PrintTo(const RegistryBackend& backend, std::ostream* out) { *out << backend.name; }

// GoogleTest builds a new fixture for each case, so every case starts with its own folder,
// registry object and random branch. Cases build their paths with Path() or Wow32Path(), which
// keeps their keys inside the part that TearDown removes.
class RegistrySuite : public ::testing::TestWithParam<RegistryBackend> {
 protected:
  // Cases pass this through Path(), so the key they touch is
  // SOFTWARE\VlsAgentTests\<random>\SOFTWARE\Policies\ORVANE\VELISTO and not the machine's own
  // policy key.
  static constexpr std::string_view kPolicyPath = "SOFTWARE\\Policies\\ORVANE\\VELISTO";
  // Grants reading and writing values but neither creating nor listing subkeys.
  static constexpr uint32_t kReadWrite =
      KeyAccess::kQueryValue | KeyAccess::kSetValue | KeyAccess::kWow64_64Key;

  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    registry_ = GetParam().make(temp_.path());
    // The random part keeps runs that share one real registry apart. The branch is kept relative
    // to SOFTWARE because the 32-bit view inserts WOW6432Node between the two.
    branch_ = "VlsAgentTests\\" + RandomNameForTests();
  }

  // Runs after a failed case too. It clears two roots in two views, four passes in all, because a
  // case may have written through any of them; a pass that finds no branch does nothing.
  void TearDown() override {
    for (RootKey root : {RootKey::kLocalMachine, RootKey::kCurrentUser}) {
      for (uint32_t view : {KeyAccess::kWow64_64Key, KeyAccess::kWow64_32Key}) {
        // The branch goes first: the shared parent cannot be deleted while it still has a subkey.
        DeleteTree(root, Path(""), view);
        // Refused while another run still has its branch there.
        (void)registry_->DeleteKey(root, "SOFTWARE\\VlsAgentTests", view);
      }
    }
  }

  // `below` (relative to the case's branch) from the root.
  std::string Path(std::string_view below) const { return "SOFTWARE\\" + BranchPath(below); }
  // `below` from the root's SOFTWARE key.
  std::string BranchPath(std::string_view below) const {
    // An empty `below` names the branch itself, with no trailing backslash. Path("Vendor\\App")
    // becomes SOFTWARE\VlsAgentTests\<random>\Vendor\App.
    return below.empty() ? branch_ : branch_ + "\\" + std::string(below);
  }
  // Where the 32-bit view keeps Path(below), seen from the 64-bit view.
  std::string Wow32Path(std::string_view below) const {
    return "SOFTWARE\\WOW6432Node\\" + BranchPath(below);
  }

  // Creates the key, or opens it if it is already there, without telling the caller which. A
  // failure is recorded and gives null, so callers assert on the result before using it. Cases
  // that need `opened_existing` call the registry directly.
  std::unique_ptr<Key> Create(std::string_view path, uint32_t access = KeyAccess::kAllAccess,
                              RootKey root = RootKey::kLocalMachine) {
    auto created = registry_->CreateKey(root, path, access);
    EXPECT_TRUE(created) << created.error().message();
    return created ? std::move(created->key) : nullptr;
  }

  // Declared before `registry_` and so destroyed after it: a backend that keeps its hives in this
  // folder lets go of them first.
  TempDirForTests temp_;
  std::shared_ptr<Registry> registry_;

 private:
  // Works depth first, since a key with subkeys cannot be deleted. Errors are ignored: cleanup
  // removes what it can and does not fail the case.
  void DeleteTree(RootKey root, const std::string& path, uint32_t view) {
    auto key = registry_->OpenKey(root, path, KeyAccess::kRead | view);
    if (!key) return;
    // All names are read before the first deletion, so removing subkeys cannot shift the listing.
    // If the listing fails, deleting the key itself is still tried.
    auto names = (*key)->ReadSubKeyNames();
    // The handle is closed before the deletion, because Windows keeps a deleted key until its last
    // handle closes.
    key->reset();
    if (names) {
      for (const std::string& name : *names) DeleteTree(root, path + "\\" + name, view);
    }
    (void)registry_->DeleteKey(root, path, view);
  }

  std::string branch_;
};

TEST_P(RegistrySuite, EveryValueTypeRoundTrips) {
  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  // The table favours edge values: empty texts, lists and byte strings, integers with every bit
  // set, a leading zero byte, text outside ASCII, and the empty name, which is the key's default
  // value.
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
  // A setter returns an error that tests true when it failed, so ASSERT_FALSE here means the write
  // succeeded.
  for (const auto& [name, value] : values) ASSERT_FALSE(key->SetValue(name, value)) << name;

  // Read back through a new registry object: nothing comes from memory.
  auto again = GetParam()
                   .make(temp_.path())
                   ->OpenKey(RootKey::kLocalMachine, Path(kPolicyPath), KeyAccess::kRead);
  ASSERT_TRUE(again);
  for (const auto& [name, value] : values) {
    auto read = (*again)->GetValue(name);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->type(), value.type()) << name;
    EXPECT_EQ(*read, value) << name;
  }
  // The text comes back as stored: reading an expandable string does not replace %SystemRoot%.
  EXPECT_EQ((*again)->GetStringValue("Expand").value(), "%SystemRoot%\\System32");
  // One getter serves both integer types. A DWORD is widened without a sign, so 0xFFFFFFFF reads
  // as 4294967295 and not as -1.
  EXPECT_EQ((*again)->GetIntegerValue("Small").value(), 0xFFFFFFFFu);
  EXPECT_EQ((*again)->GetIntegerValue("Large").value(), 0xFFFFFFFFFFFFFFFFu);
  // The registry ends a list with an empty string, so a reader that stopped at the first one would
  // return just "un".
  EXPECT_THAT((*again)->GetStringsValue("List").value(), ::testing::ElementsAre("un", "", "trois"));
  EXPECT_THAT((*again)->GetBinaryValue("Bytes").value(),
              ::testing::ElementsAre(0x00, 0x01, 0xFE, 0xFF));
}

TEST_P(RegistrySuite, TypedSettersWriteTheirTypes) {
  auto key = Create(Path(kPolicyPath));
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

TEST_P(RegistrySuite, MissingKeyMissingValueAndWrongTypeAreDistinct) {
  // This has to run before Create below, while the fresh branch still lacks the key.
  auto missing_key =
      registry_->OpenKey(RootKey::kLocalMachine, Path(kPolicyPath), KeyAccess::kRead);
  ASSERT_FALSE(missing_key);
  EXPECT_TRUE(base::Is(missing_key.error(), ErrNotExist));
  EXPECT_EQ(CodeOf(missing_key.error()), kErrorFileNotFound);

  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetStringValue("Text", "1"));
  ASSERT_FALSE(key->SetDWordValue("Number", 1));
  ASSERT_FALSE(key->SetQWordValue("Big", 1));

  // The key exists and holds other values, so the error is about the value alone. Callers can then
  // tell a setting that is absent from one stored with the wrong type.
  auto missing = key->GetIntegerValue("AllowUnattended");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
  EXPECT_FALSE(base::Is(missing.error(), ErrUnexpectedType));

  struct WrongType {
    std::string what;
    base::Error err;
  };
  // Each read runs while the table is built, and its error is kept. The getters do not convert:
  // the text "1" is not parsed as an integer, and a QWORD is not handed out as its bytes.
  const WrongType cases[] = {
      {"integer of a text", base::ErrorOf(key->GetIntegerValue("Text"))},
      {"text of a DWORD", base::ErrorOf(key->GetStringValue("Number"))},
      {"list of a text", base::ErrorOf(key->GetStringsValue("Text"))},
      {"bytes of a QWORD", base::ErrorOf(key->GetBinaryValue("Big"))},
  };
  for (const WrongType& c : cases) {
    EXPECT_TRUE(base::Is(c.err, ErrUnexpectedType)) << c.what;
    EXPECT_FALSE(base::Is(c.err, ErrNotExist)) << c.what;
  }
}

TEST_P(RegistrySuite, NamesIgnoreCaseAndKeepTheirOwn) {
  auto key = Create(Path("Software\\Orvane\\Velisto"));
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetDWordValue("AllowUnattended", 1));

  // Two parts of this path differ in case from the ones created above, yet it must reach the same
  // key.
  auto same = registry_->OpenKey(RootKey::kLocalMachine, Path("SOFTWARE\\ORVANE\\velisto"),
                                 KeyAccess::kAllAccess);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->GetIntegerValue("allowunattended").value(), 1u);
  // Overwriting under another case keeps the name first given.
  ASSERT_FALSE((*same)->SetDWordValue("ALLOWUNATTENDED", 0));
  EXPECT_THAT((*same)->ReadValueNames().value(), ::testing::ElementsAre("AllowUnattended"));

  // A different case must open the existing key rather than make a second one beside it. The
  // listings below then show "Velisto" and "Software", as first created.
  auto created =
      registry_->CreateKey(RootKey::kLocalMachine, Path("SOFTWARE\\ORVANE"), KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->opened_existing);
  EXPECT_THAT(created->key->ReadSubKeyNames().value(), ::testing::ElementsAre("Velisto"));
  auto root = registry_->OpenKey(RootKey::kLocalMachine, Path(""), KeyAccess::kRead);
  ASSERT_TRUE(root);
  EXPECT_THAT((*root)->ReadSubKeyNames().value(), ::testing::ElementsAre("Software"));
}

TEST_P(RegistrySuite, ListsSubkeysByUpperCaseName) {
  if (!GetParam().other_listing_order.empty()) GTEST_SKIP() << GetParam().other_listing_order;
  auto key = Create(Path("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  ASSERT_TRUE(key);
  // Created out of order on purpose. Comparing upper-case names puts "_" (0x5F) after "Z" (0x5A)
  // and before "{" (0x7B); comparing lower-case names would put "_is1" first, as "a" is 0x61.
  for (std::string name : {"zeta", "Alpha", "{1B2C}", "beta", "_is1"}) {
    ASSERT_TRUE(key->CreateKey(name, KeyAccess::kAllAccess)) << name;
  }
  // "_" (0x5F) sorts after the upper-case letters, as in the Windows registry.
  EXPECT_THAT(key->ReadSubKeyNames().value(),
              ::testing::ElementsAre("Alpha", "beta", "zeta", "_is1", "{1B2C}"));
  auto info = key->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subkey_count, 5u);
}

TEST_P(RegistrySuite, ListsValuesInOrderOfCreation) {
  if (!GetParam().other_listing_order.empty()) GTEST_SKIP() << GetParam().other_listing_order;
  auto key = Create(Path("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  ASSERT_TRUE(key);
  // These names are not in alphabetical order, so a backend that sorts its values would list
  // DisplayName first and fail.
  for (std::string name : {"Publisher", "DisplayName", "EstimatedSize"}) {
    ASSERT_FALSE(key->SetStringValue(name, "x"));
  }
  EXPECT_THAT(key->ReadValueNames().value(),
              ::testing::ElementsAre("Publisher", "DisplayName", "EstimatedSize"));
  auto info = key->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->value_count, 3u);
}

TEST_P(RegistrySuite, KeysOpenAndCreateRelativeToAnOpenKey) {
  auto software = Create(Path("SOFTWARE"));
  ASSERT_TRUE(software);
  // One call creates all three levels. `opened_existing` is false because the last of them is new.
  auto created = software->CreateKey("Policies\\ORVANE\\VELISTO", kReadWrite);
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->opened_existing);
  ASSERT_FALSE(created->key->SetDWordValue("DisableReboot", 1));
  // One trailing backslash is accepted, unlike the leading and doubled ones in
  // MalformedPathsAreInvalidParameters.
  auto opened = software->OpenKey("Policies\\ORVANE\\VELISTO\\", KeyAccess::kQueryValue);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->GetIntegerValue("DisableReboot").value(), 1u);
  auto direct =
      registry_->OpenKey(RootKey::kLocalMachine, Path(kPolicyPath), KeyAccess::kQueryValue);
  ASSERT_TRUE(direct);
  EXPECT_EQ((*direct)->GetIntegerValue("DisableReboot").value(), 1u);
}

TEST_P(RegistrySuite, DeletesValuesAndKeys) {
  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetDWordValue("AllowUnattended", 1));
  ASSERT_FALSE(key->DeleteValue("allowunattended"));
  EXPECT_TRUE(base::Is(base::ErrorOf(key->GetValue("AllowUnattended")), ErrNotExist));
  // Deleting a value that is already gone is reported as missing, not as success.
  EXPECT_TRUE(base::Is(key->DeleteValue("AllowUnattended"), ErrNotExist));

  // A key with subkeys is not deleted; a leaf is.
  EXPECT_TRUE(base::Is(registry_->DeleteKey(RootKey::kLocalMachine, Path("SOFTWARE\\Policies"), 0),
                       ErrAccessDenied));
  // `key` is still open here: an open handle does not prevent the deletion, and the path stops
  // resolving at once.
  ASSERT_FALSE(registry_->DeleteKey(RootKey::kLocalMachine, Path(kPolicyPath), 0));
  EXPECT_TRUE(
      base::Is(registry_->DeleteKey(RootKey::kLocalMachine, Path(kPolicyPath), 0), ErrNotExist));
  EXPECT_TRUE(base::Is(base::ErrorOf(registry_->OpenKey(RootKey::kLocalMachine, Path(kPolicyPath),
                                                        KeyAccess::kRead)),
                       ErrNotExist));
  // An empty path names the root itself, which must be refused.
  EXPECT_TRUE(base::Is(registry_->DeleteKey(RootKey::kLocalMachine, "", 0), ErrAccessDenied));
}

TEST_P(RegistrySuite, AHandleToADeletedKeyStaysDeadEvenWhenTheNameComesBack) {
  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  ASSERT_FALSE(registry_->DeleteKey(RootKey::kLocalMachine, Path(kPolicyPath), 0));
  EXPECT_TRUE(base::Is(base::ErrorOf(key->GetValue("x")), ErrKeyDeleted));
  EXPECT_TRUE(base::Is(key->SetDWordValue("x", 1), ErrKeyDeleted));

  auto again = Create(Path(kPolicyPath));
  ASSERT_TRUE(again);
  ASSERT_FALSE(again->SetDWordValue("x", 2));
  // A handle belongs to the key it opened, not to the path. One that looked the path up again
  // would find the new key and read 2.
  EXPECT_TRUE(base::Is(base::ErrorOf(key->GetValue("x")), ErrKeyDeleted));
  EXPECT_TRUE(base::Is(base::ErrorOf(key->ReadValueNames()), ErrKeyDeleted));
  EXPECT_EQ(again->GetIntegerValue("x").value(), 2u);
}

TEST_P(RegistrySuite, TheAccessMaskIsEnforced) {
  // The returned handle is dropped at once; the key stays for the opens below.
  ASSERT_TRUE(Create(Path(kPolicyPath)));
  auto query =
      registry_->OpenKey(RootKey::kLocalMachine, Path(kPolicyPath), KeyAccess::kQueryValue);
  ASSERT_TRUE(query);
  EXPECT_TRUE(base::Is((*query)->SetDWordValue("x", 1), ErrAccessDenied));
  // No value "x" exists, yet the answer is access denied: the handle's rights are checked before
  // the value is looked up.
  EXPECT_TRUE(base::Is((*query)->DeleteValue("x"), ErrAccessDenied));
  EXPECT_TRUE(base::Is(base::ErrorOf((*query)->ReadSubKeyNames()), ErrAccessDenied));
  EXPECT_TRUE(
      base::Is(base::ErrorOf((*query)->CreateKey("sub", KeyAccess::kAllAccess)), ErrAccessDenied));

  auto enumerate =
      registry_->OpenKey(RootKey::kLocalMachine, Path("SOFTWARE"), KeyAccess::kEnumerateSubKeys);
  ASSERT_TRUE(enumerate);
  EXPECT_TRUE((*enumerate)->ReadSubKeyNames());
  EXPECT_TRUE(base::Is(base::ErrorOf((*enumerate)->GetValue("x")), ErrAccessDenied));
  EXPECT_TRUE(base::Is(base::ErrorOf((*enumerate)->Stat()), ErrAccessDenied));
}

TEST_P(RegistrySuite, TheThirtyTwoBitViewLivesUnderWow6432Node) {
  auto key = Create(Path("Vendor\\App"), KeyAccess::kAllAccess | KeyAccess::kWow64_32Key);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->SetStringValue("DisplayName", "32-bit"));
  auto native = registry_->OpenKey(RootKey::kLocalMachine, Wow32Path("Vendor\\App"),
                                   KeyAccess::kRead | KeyAccess::kWow64_64Key);
  ASSERT_TRUE(native);
  EXPECT_EQ((*native)->GetStringValue("DisplayName").value(), "32-bit");
  EXPECT_TRUE(
      base::Is(base::ErrorOf(registry_->OpenKey(RootKey::kLocalMachine, Path("Vendor"),
                                                KeyAccess::kRead | KeyAccess::kWow64_64Key)),
               ErrNotExist));
  // A key opened in the 32-bit view opens its subkeys in that view.
  auto software = registry_->OpenKey(RootKey::kLocalMachine, "SOFTWARE",
                                     KeyAccess::kRead | KeyAccess::kWow64_32Key);
  ASSERT_TRUE(software);
  // No view is named here, so finding the key depends on the parent handle's view; the 64-bit view
  // has no Vendor key at this path.
  EXPECT_TRUE((*software)->OpenKey(BranchPath("Vendor\\App"), KeyAccess::kRead));
  ASSERT_FALSE(
      registry_->DeleteKey(RootKey::kLocalMachine, Path("Vendor\\App"), KeyAccess::kWow64_32Key));
  // `native` was opened through the WOW6432Node path, so its death shows that both paths lead to
  // one key and not to copies.
  EXPECT_TRUE(base::Is(base::ErrorOf(native->get()->GetValue("DisplayName")), ErrKeyDeleted));
}

TEST_P(RegistrySuite, MalformedPathsAreInvalidParameters) {
  // In turn: a leading backslash, an empty part between two backslashes, a name of 256 characters,
  // and a NUL inside a name. The explicit length 3 keeps the literal from ending at its NUL.
  const std::string paths[] = {"\\" + Path("SOFTWARE"), Path("SOFTWARE\\\\X"),
                               Path(std::string(256, 'k')), Path(std::string("A\0B", 3))};
  for (const std::string& path : paths) {
    auto key = registry_->CreateKey(RootKey::kLocalMachine, path, KeyAccess::kAllAccess);
    ASSERT_FALSE(key) << path;
    EXPECT_TRUE(base::Is(key.error(), ErrInvalidParameter)) << path;
  }
  // The longest name allowed, one character below the refused 256.
  EXPECT_TRUE(Create(Path(std::string(255, 'k'))));
}

TEST_P(RegistrySuite, TextsAreCheckedBeforeTheyAreStored) {
  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  EXPECT_TRUE(base::Is(key->SetStringValue("nul", std::string("a\0b", 3)), ErrInvalidParameter));
  // One bad element refuses the whole list; the good "ok" is not stored alone.
  EXPECT_TRUE(
      base::Is(key->SetStringsValue("nul", {"ok", std::string("a\0b", 3)}), ErrInvalidParameter));
  EXPECT_TRUE(base::Is(key->SetValue("none", Value()), ErrInvalidParameter));
  // None of the three refused writes may leave a value behind, not even an empty one.
  EXPECT_THAT(key->ReadValueNames().value(), ::testing::IsEmpty());

  // The byte 0xE9 on its own is not valid UTF-8. Such text is stored with U+FFFD in its place,
  // whereas a NUL is refused.
  ASSERT_FALSE(key->SetStringValue("latin1", "caf\xE9"));
  EXPECT_EQ(key->GetStringValue("latin1").value(), "caf\uFFFD");
}

TEST_P(RegistrySuite, TheLastWriteTimeFollowsChanges) {
  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  auto before = key->Stat();
  ASSERT_TRUE(before);
  EXPECT_GT(before->last_write_time.time_since_epoch().count(), 0);
  ASSERT_FALSE(key->SetDWordValue("x", 1));
  auto after = key->Stat();
  ASSERT_TRUE(after);
  // Equal times are allowed, since both reads may fall within one step of the clock.
  EXPECT_GE(after->last_write_time, before->last_write_time);
  EXPECT_EQ(after->value_count, 1u);
}

TEST_P(RegistrySuite, AnotherInstanceSeesEveryChangeAtItsNextRead) {
  auto writer = Create(Path(kPolicyPath));
  ASSERT_TRUE(writer);
  auto other = GetParam().make(temp_.path());
  auto reader = other->OpenKey(RootKey::kLocalMachine, Path(kPolicyPath), KeyAccess::kRead);
  ASSERT_TRUE(reader);
  // Reading the missing value first would expose a backend that remembers the absence and misses
  // the write that follows.
  EXPECT_TRUE(base::Is(base::ErrorOf((*reader)->GetIntegerValue("DisableTerminal")), ErrNotExist));
  // The reader's handle stays open throughout, so each write must reach it without reopening. The
  // 0 checks that a stored zero is not taken for a missing value.
  for (uint32_t value : {1u, 0u, 7u}) {
    ASSERT_FALSE(writer->SetDWordValue("DisableTerminal", value));
    EXPECT_EQ((*reader)->GetIntegerValue("DisableTerminal").value(), value);
  }
  ASSERT_FALSE(writer->DeleteValue("DisableTerminal"));
  EXPECT_TRUE(base::Is(base::ErrorOf((*reader)->GetIntegerValue("DisableTerminal")), ErrNotExist));
}

TEST_P(RegistrySuite, EachRootIsAHiveOfItsOwn) {
  auto machine = Create(Path(kPolicyPath));
  ASSERT_TRUE(machine);
  ASSERT_FALSE(machine->SetDWordValue("AllowUnattended", 1));
  auto user = Create(Path("Software\\Classes"), KeyAccess::kAllAccess, RootKey::kCurrentUser);
  ASSERT_TRUE(user);
  ASSERT_FALSE(user->SetStringValue("x", "y"));

  EXPECT_TRUE(base::Is(
      base::ErrorOf(registry_->OpenKey(RootKey::kCurrentUser, Path(kPolicyPath), KeyAccess::kRead)),
      ErrNotExist));
  EXPECT_TRUE(base::Is(base::ErrorOf(registry_->OpenKey(RootKey::kUsers, Path("Software\\Classes"),
                                                        KeyAccess::kRead)),
                       ErrNotExist));
}

}  // namespace vls::platform
