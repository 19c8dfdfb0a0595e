// The cases every ThisProcess backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, ThisProcessSuite,
// Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/this_process.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct ThisProcessBackend {
  std::string name;  // the instantiation's label
  std::shared_ptr<ThisProcess> (*make)();
};

inline void PrintTo(const ThisProcessBackend& backend, std::ostream* out) { *out << backend.name; }

class ThisProcessSuite : public ::testing::TestWithParam<ThisProcessBackend> {
 protected:
  std::shared_ptr<ThisProcess> self_ = GetParam().make();
};

TEST_P(ThisProcessSuite, NamesItsExecutable) {
  base::Result<std::filesystem::path> path = self_->ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
}

// Each watch starts live, whatever the watches before it became.
TEST_P(ThisProcessSuite, WatchesFollowOneAnother) {
  for (int i = 0; i < 3; ++i) {
    auto watch = self_->WatchInterrupt();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->context().Err()) << i;
  }
}

}  // namespace vls::platform
