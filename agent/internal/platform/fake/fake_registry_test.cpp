/*
 * Checks that the in-memory registry keeps the registry's rules, logs calls in a fixed text form,
 * and fails only for the chosen operation and key. Each test makes its own FakeRegistry, so hives,
 * log and failures start empty and the tests may run in any order.
 */
#include "agent/internal/platform/fake/fake_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kPolicyPath = "SOFTWARE\\Policies\\ORVANE\\VELISTO";

TEST(FakeRegistry, BehavesAsTheRegistryInMemory) {
  FakeRegistry registry;
  auto created = registry.CreateKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  // An Error is true when it holds a failure, so ASSERT_FALSE means the write succeeded; a Result
  // is the other way round.
  ASSERT_FALSE(created->key->SetDWordValue("AllowUnattended", 1));
  // The key was created in mixed case: finding it in lower case shows that lookup ignores case.
  auto opened = registry.OpenKey(RootKey::kLocalMachine, "software\\policies\\orvane\\velisto",
                                 KeyAccess::kQueryValue);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->GetIntegerValue("allowunattended").value(), 1u);
  // Rights belong to the handle: this one was opened for queries only, so it cannot write,
  // although the handle from CreateKey can.
  EXPECT_TRUE(base::Is((*opened)->SetDWordValue("x", 1), ErrAccessDenied));
  EXPECT_TRUE(
      base::Is(base::ErrorOf((*opened)->GetStringValue("AllowUnattended")), ErrUnexpectedType));
}

TEST(FakeRegistry, RecordsEveryCall) {
  FakeRegistry registry;
  // The trailing backslash is deliberate input: the log below shows the path as plain "SOFTWARE".
  auto created = registry.CreateKey(RootKey::kLocalMachine, "SOFTWARE\\", KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  auto sub = created->key->CreateKey("Policies", KeyAccess::kAllAccess);
  ASSERT_TRUE(sub);
  (void)sub->key->GetValue("Missing");
  (void)sub->key->SetDWordValue("Flag", 1);
  (void)sub->key->ReadValueNames();
  (void)registry.DeleteKey(RootKey::kLocalMachine, "SOFTWARE\\Policies", 0);
  // The list must match exactly and in order. The read of "Missing" is logged though no such value
  // was set, and SetDWordValue appears as the SetValue it calls.
  EXPECT_THAT(registry.Calls(),
              ElementsAre("CreateKey HKEY_LOCAL_MACHINE\\SOFTWARE 0xf003f",
                          "CreateKey HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies 0xf003f",
                          "GetValue HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies Missing",
                          "SetValue HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies Flag",
                          "ReadValueNames HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies",
                          "DeleteKey HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies"));
  registry.ClearCalls();
  EXPECT_TRUE(registry.Calls().empty());
}

TEST(FakeRegistry, InjectsFailuresPerOperationAndKey) {
  FakeRegistry registry;
  auto created = registry.CreateKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  ASSERT_FALSE(created->key->SetDWordValue("DisableReboot", 1));

  // Set in lower case and then hit through the mixed-case kPolicyPath, which shows that matching
  // ignores case.
  registry.FailOn(FakeRegistry::Op::kOpenKey, RootKey::kLocalMachine,
                  "software\\policies\\orvane\\velisto", ErrAccessDenied);
  auto denied = registry.OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), ErrAccessDenied));
  // Only that key and that operation fail: the same key in another hive opens...
  EXPECT_TRUE(base::Is(
      base::ErrorOf(registry.OpenKey(RootKey::kCurrentUser, kPolicyPath, KeyAccess::kRead)),
      ErrNotExist));
  // ...and a key already open reads on.
  EXPECT_EQ(created->key->GetIntegerValue("DisableReboot").value(), 1u);

  base::Error broken = base::New("disque en panne");
  registry.FailOn(FakeRegistry::Op::kGetValue, RootKey::kLocalMachine, kPolicyPath, broken);
  // The key was opened before this failure was set and still fails, because failures are looked up
  // at each call. The injected error comes back as given.
  EXPECT_TRUE(base::Is(base::ErrorOf(created->key->GetValue("DisableReboot")), broken));

  registry.ClearFailures();
  EXPECT_TRUE(registry.OpenKey(RootKey::kLocalMachine, kPolicyPath, KeyAccess::kRead));
  // The value is still 1: refused calls never reached the stored data, and clearing the failures
  // leaves the hive alone.
  EXPECT_EQ(created->key->GetIntegerValue("DisableReboot").value(), 1u);
}

}  // namespace
}  // namespace vls::platform
