// Linked into every test binary: a test that wants a display starts its own X server and names
// it, so nothing a test runs (a window, a message box, the program under test) ever reaches the
// screen of whoever runs the tests through the environment.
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
