// The cases every Environment backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, EnvironmentSuite,
// Values(backend)).
//
// The variables a case sets in the process are named VLS_PLATFORM_TEST_* and removed at its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "agent/internal/platform/environment.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct EnvironmentBackend {
  std::string name;  // the instantiation's label
  std::shared_ptr<Environment> (*make)();
  // Sets the process's variable `name` to `value`, or removes it for nullopt, by the system's
  // own call (the one other code of the process would use).
  void (*set)(const std::string& name, const std::optional<std::string>& value);
};

inline void PrintTo(const EnvironmentBackend& backend, std::ostream* out) { *out << backend.name; }

class EnvironmentSuite : public ::testing::TestWithParam<EnvironmentBackend> {
 protected:
  void TearDown() override {
    for (const char* name : {"VLS_PLATFORM_TEST_VAR", "Vls_Platform_Test_Var",
                             "VLS_PLATFORM_TEST_EMPTY", "VLS_PLATFORM_TEST_LONG"}) {
      GetParam().set(name, std::nullopt);
    }
  }

  void Set(const std::string& name, const std::optional<std::string>& value) {
    GetParam().set(name, value);
  }

  std::shared_ptr<Environment> env_ = GetParam().make();
};

TEST_P(EnvironmentSuite, LooksNamesUpWithoutRegardToCase) {
  Set("VLS_PLATFORM_TEST_VAR", "upper");
  EXPECT_EQ(env_->Lookup("VLS_PLATFORM_TEST_VAR"), "upper");
  EXPECT_EQ(env_->Lookup("Vls_Platform_Test_Var"), "upper");
}

TEST_P(EnvironmentSuite, AnEmptyVariableIsSetAndAMissingOneIsNot) {
  Set("VLS_PLATFORM_TEST_EMPTY", "");
  EXPECT_EQ(env_->Lookup("VLS_PLATFORM_TEST_EMPTY"), "");
  EXPECT_EQ(env_->Lookup("VLS_PLATFORM_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(env_->Get("VLS_PLATFORM_TEST_UNSET"), "");
}

TEST_P(EnvironmentSuite, TheBlockHoldsEveryVariable) {
  Set("Vls_Platform_Test_Var", "mixed");
  bool found = false;
  for (const std::string& entry : env_->Block()) found |= entry == "Vls_Platform_Test_Var=mixed";
  EXPECT_TRUE(found);
}

TEST_P(EnvironmentSuite, ValuesAreUtf8) {
  Set("VLS_PLATFORM_TEST_VAR", "C:\\Users\\Émilie");
  EXPECT_EQ(env_->Lookup("VLS_PLATFORM_TEST_VAR"), "C:\\Users\\Émilie");
}

TEST_P(EnvironmentSuite, ALongValueIsReadWhole) {
  const std::string value(5000, 'v');
  Set("VLS_PLATFORM_TEST_LONG", value);
  EXPECT_EQ(env_->Lookup("VLS_PLATFORM_TEST_LONG"), value);
}

}  // namespace vls::platform
