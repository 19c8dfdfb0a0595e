// The drawing kit's tests start no X server: make sure none is reached through the environment.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class NoDisplay : public testing::Environment {
 public:
  void SetUp() override { unsetenv("DISPLAY"); }
};

[[maybe_unused]] testing::Environment* const kNoDisplay =
    testing::AddGlobalTestEnvironment(new NoDisplay);

}  // namespace
