// The cases every Shutdown backend passes. A backend's test file includes this header and runs
// them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, ShutdownSuite, Values(backend)).
//
// Only what can never stop the machine is run here: the shutdown request itself is tested on
// the Linux stand-in alone, which records it instead of carrying it out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/shutdown.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct ShutdownBackend {
  std::string name;  // the instantiation's label
  // A backend whose process holds the shutdown privilege; one that keeps files puts them under
  // `root`, a fresh folder for each case.
  std::shared_ptr<Shutdown> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const ShutdownBackend& backend, std::ostream* out) { *out << backend.name; }

class ShutdownSuite : public ::testing::TestWithParam<ShutdownBackend> {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.path().empty()); }

  TempDirForTests root_;
  std::shared_ptr<Shutdown> shutdown_ = GetParam().make(root_.path());
};

TEST_P(ShutdownSuite, EnablingAHeldPrivilegeSucceedsEveryTime) {
  EXPECT_FALSE(shutdown_->EnableShutdownPrivilege());
  EXPECT_FALSE(shutdown_->EnableShutdownPrivilege());
}

}  // namespace vls::platform
