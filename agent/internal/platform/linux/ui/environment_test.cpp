// A test here that wants a display starts its own X server and names it; none reaches the
// machine's own screen through the environment.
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
