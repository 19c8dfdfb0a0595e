/*
 * Checks how registry values become policy switches and how unattended access is switched on and
 * off. The fixture runs against the test system's registry in a fresh temporary folder, and
 * PolicyKey plays the administrator who writes values there. The access tests use FakeRegistry
 * instead, because it can be told to fail a chosen operation on the policy key. Switches flattens
 * a floor into an array, so that one comparison covers the whole record.
 */
#include "agent/internal/policy/local_floor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::policy {
namespace {

using platform::KeyAccess;
using platform::RootKey;
using platform::Value;

// The eight switches in field order.
std::array<bool, 8> Switches(const agentv1::LocalFloor& f) {
  // The order must match kSwitchNames, since the tests use one index for both the name and the
  // field.
  return {f.disable_remote_desktop(), f.require_consent(),  f.disable_terminal(),
          f.disable_file_transfer(),  f.disable_shutdown(), f.disable_reboot(),
          f.disable_clipboard(),      f.allow_unattended()};
}

// Value initialisation makes every element false.
constexpr std::array<bool, 8> kAllOff{};

class LocalFloorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp before a registry is built on an empty path.
    ASSERT_FALSE(temp_.path().empty());
    registry_ = platform::NewSystemForTests(temp_.path()).registry;
  }

  // Creates the policy key, or opens it if it is there, in the chosen registry view. On failure it
  // records a test failure and returns null, so callers that write through the result depend on
  // the creation having worked.
  std::unique_ptr<platform::Key> PolicyKey(uint32_t view = KeyAccess::kWow64_64Key) {
    auto created =
        registry_->CreateKey(RootKey::kLocalMachine, kPolicyKey, KeyAccess::kAllAccess | view);
    EXPECT_TRUE(created) << created.error().message();
    return created ? std::move(created->key) : nullptr;
  }

  // Declared before registry_ and so destroyed after it: the folder outlives the fixture's
  // reference to the registry built on it.
  platform::TempDirForTests temp_;
  std::shared_ptr<platform::Registry> registry_;
};

TEST_F(LocalFloorTest, WithoutThePolicyKeyEverySwitchIsOff) {
  EXPECT_EQ(Switches(LocalFloor(*registry_)), kAllOff);
  // An empty key is the same.
  PolicyKey();
  EXPECT_EQ(Switches(LocalFloor(*registry_)), kAllOff);
}

TEST_F(LocalFloorTest, EachValueSetsItsOwnFieldInOrder) {
  auto key = PolicyKey();
  for (size_t i = 0; i < kSwitchNames.size(); ++i) {
    SCOPED_TRACE(kSwitchNames[i]);
    // A base::Error is true when it holds an error, so ASSERT_FALSE here means that the write
    // succeeded.
    ASSERT_FALSE(key->SetDWordValue(kSwitchNames[i], 1));
    std::array<bool, 8> expected{};
    expected[i] = true;
    EXPECT_EQ(Switches(LocalFloor(*registry_)), expected);
    // Removing the value again leaves one switch on per round: at i = 2 only disable_terminal is
    // expected. Without it, a name wired to the wrong field could hide among switches already on.
    ASSERT_FALSE(key->DeleteValue(kSwitchNames[i]));
  }
}

TEST_F(LocalFloorTest, OnlyANonZeroDwordOrQwordTurnsASwitchOn) {
  struct Case {
    const char* what;
    Value value;
    bool on;
  };
  // Two cases guard against shortcuts. 2^40 has its low 32 bits all zero, so a reader that cut a
  // QWORD to 32 bits would call it off. The binary bytes 1, 0, 0, 0 are the same as a
  // little-endian DWORD 1, so only the type tells them apart.
  const Case cases[] = {
      {"DWORD 1", Value::Dword(1), true},
      {"DWORD 0xFFFFFFFF", Value::Dword(0xFFFFFFFFu), true},
      {"DWORD 0", Value::Dword(0), false},
      {"QWORD 2", Value::Qword(2), true},
      {"QWORD 2^40", Value::Qword(uint64_t{1} << 40), true},
      {"QWORD 0", Value::Qword(0), false},
      {"REG_SZ 1", Value::String("1"), false},
      {"REG_EXPAND_SZ 1", Value::ExpandString("1"), false},
      {"REG_MULTI_SZ 1", Value::Strings({"1"}), false},
      {"REG_BINARY 01", Value::Binary({1, 0, 0, 0}), false},
  };
  auto key = PolicyKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same value, type included, so no deletion is needed between rounds.
    ASSERT_FALSE(key->SetValue("DisableTerminal", c.value));
    agentv1::LocalFloor floor = LocalFloor(*registry_);
    EXPECT_EQ(floor.disable_terminal(), c.on);
    EXPECT_FALSE(floor.disable_reboot());
  }
}

TEST_F(LocalFloorTest, ReadsTheRegistryAfreshAtEveryCall) {
  auto key = PolicyKey();
  EXPECT_FALSE(LocalFloor(*registry_).disable_remote_desktop());
  ASSERT_FALSE(key->SetDWordValue("DisableRemoteDesktop", 1));
  EXPECT_TRUE(LocalFloor(*registry_).disable_remote_desktop());
  // Writing zero, rather than deleting, shows that a value that still exists can turn its switch
  // off again.
  ASSERT_FALSE(key->SetDWordValue("DisableRemoteDesktop", 0));
  EXPECT_FALSE(LocalFloor(*registry_).disable_remote_desktop());
}

TEST_F(LocalFloorTest, ReadsThe64BitViewOnly) {
  auto key32 = PolicyKey(KeyAccess::kWow64_32Key);
  // A 64-bit Windows keeps separate 32-bit and 64-bit views of HKEY_LOCAL_MACHINE\SOFTWARE; a
  // value in the former must not count.
  ASSERT_FALSE(key32->SetDWordValue("DisableClipboard", 1));
  EXPECT_FALSE(LocalFloor(*registry_).disable_clipboard());
}

TEST(LocalFloorAccess, AKeyThatCannotBeOpenedMeansEverySwitchOff) {
  platform::FakeRegistry registry;
  {
    // The switch is stored before any failure is set up, and the inner scope drops the key before
    // the next open.
    auto created = registry.CreateKey(RootKey::kLocalMachine, kPolicyKey, KeyAccess::kAllAccess);
    ASSERT_TRUE(created);
    ASSERT_FALSE(created->key->SetDWordValue("DisableReboot", 1));
  }
  registry.FailOn(platform::FakeRegistry::Op::kOpenKey, RootKey::kLocalMachine, kPolicyKey,
                  platform::ErrAccessDenied);
  EXPECT_EQ(Switches(LocalFloor(registry)), kAllOff);
  registry.ClearFailures();
  // The stored switch shows again once the failure is lifted, so the earlier "off" came from the
  // failed open and not from a lost value.
  EXPECT_TRUE(LocalFloor(registry).disable_reboot());

  // A value that cannot be read is off too; the others are still read.
  registry.FailOn(platform::FakeRegistry::Op::kGetValue, RootKey::kLocalMachine, kPolicyKey,
                  platform::ErrAccessDenied);
  EXPECT_EQ(Switches(LocalFloor(registry)), kAllOff);
}

TEST_F(LocalFloorTest, SetAllowUnattendedOnCreatesTheKeyAndWritesADword) {
  ASSERT_FALSE(SetAllowUnattended(*registry_, true));
  EXPECT_TRUE(LocalFloor(*registry_).allow_unattended());
  auto key = registry_->OpenKey(RootKey::kLocalMachine, kPolicyKey, KeyAccess::kQueryValue);
  ASSERT_TRUE(key);
  base::Result<Value> value = (*key)->GetValue("AllowUnattended");
  ASSERT_TRUE(value);
  // Compares type and number, because LocalFloor alone would also accept a QWORD or another
  // non-zero number.
  EXPECT_EQ(*value, Value::Dword(1));
}

TEST_F(LocalFloorTest, SetAllowUnattendedOffDeletesTheValueAndKeepsTheOthers) {
  auto key = PolicyKey();
  // With every switch on, a deletion that touched a neighbour would show in the final comparison.
  for (std::string_view name : kSwitchNames) ASSERT_FALSE(key->SetDWordValue(name, 1));
  ASSERT_FALSE(SetAllowUnattended(*registry_, false));
  base::Result<Value> value = key->GetValue("AllowUnattended");
  ASSERT_FALSE(value);
  EXPECT_TRUE(base::Is(value.error(), platform::ErrNotExist));
  std::array<bool, 8> expected;
  expected.fill(true);
  expected[7] = false;
  EXPECT_EQ(Switches(LocalFloor(*registry_)), expected);
  // Again, with nothing left to delete.
  EXPECT_FALSE(SetAllowUnattended(*registry_, false));
}

// Even switching off goes through CreateKey, so the key exists afterwards but holds no value.
TEST_F(LocalFloorTest, SetAllowUnattendedOffWithoutTheKeyCreatesItEmpty) {
  ASSERT_FALSE(SetAllowUnattended(*registry_, false));
  auto key = registry_->OpenKey(RootKey::kLocalMachine, kPolicyKey, KeyAccess::kQueryValue);
  ASSERT_TRUE(key) << key.error().message();
  auto names = (*key)->ReadValueNames();
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ::testing::IsEmpty());
}

TEST(SetAllowUnattendedAccess, ReturnsTheRegistryErrorAsItIs) {
  platform::FakeRegistry registry;
  // The two halves fail at different steps: creating the key when switching on, deleting the value
  // when switching off. The second error must not be mistaken for the tolerated ErrNotExist.
  registry.FailOn(platform::FakeRegistry::Op::kCreateKey, RootKey::kLocalMachine, kPolicyKey,
                  platform::ErrAccessDenied);
  EXPECT_TRUE(base::Is(SetAllowUnattended(registry, true), platform::ErrAccessDenied));
  registry.ClearFailures();
  registry.FailOn(platform::FakeRegistry::Op::kDeleteValue, RootKey::kLocalMachine, kPolicyKey,
                  platform::ErrAccessDenied);
  EXPECT_TRUE(base::Is(SetAllowUnattended(registry, false), platform::ErrAccessDenied));
}

}  // namespace
}  // namespace vls::policy
