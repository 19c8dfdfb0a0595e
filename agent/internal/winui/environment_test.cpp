// The drawing kit's tests start no X server: make sure none is reached through the environment.
#include <gtest/gtest.h>

#include <optional>

#include "base/environment_for_tests.hpp"

namespace {

class NoDisplay : public testing::Environment {
 public:
  void SetUp() override { vls::base::SetEnvForTests("DISPLAY", std::nullopt); }
};

[[maybe_unused]] testing::Environment* const kNoDisplay =
    testing::AddGlobalTestEnvironment(new NoDisplay);

}  // namespace
