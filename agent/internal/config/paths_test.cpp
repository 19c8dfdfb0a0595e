/*
 * Checks the file layout as plain path values, without creating any file or folder. The NewPaths
 * tests cover the names, the cleaning and the empty base. The ServicePaths tests then compare
 * against NewPaths of the expected folder, so they only have to prove which base is chosen from
 * the fake environment.
 */
#include "agent/internal/config/paths.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"

namespace vls::config {
namespace {

namespace fs = std::filesystem;

// Spells out every member, since the other tests compare whole layouts or only a few members.
TEST(NewPaths, LaysOutTheTenPathsUnderTheBase) {
  Paths p = NewPaths("/data/agent");
  EXPECT_EQ(p.Base, fs::path("/data/agent"));
  EXPECT_EQ(p.Config, fs::path("/data/agent/config.json"));
  EXPECT_EQ(p.StateDir, fs::path("/data/agent/state"));
  EXPECT_EQ(p.State, fs::path("/data/agent/state/agent.json"));
  EXPECT_EQ(p.CertChain, fs::path("/data/agent/state/agent-chain.pem"));
  EXPECT_EQ(p.Token, fs::path("/data/agent/state/enroll.token"));
  EXPECT_EQ(p.Setup, fs::path("/data/agent/state/setup.json"));
  EXPECT_EQ(p.EnrollResult, fs::path("/data/agent/state/enroll-result.json"));
  EXPECT_EQ(p.Health, fs::path("/data/agent/state/health.json"));
  EXPECT_EQ(p.LogDir, fs::path("/data/agent/logs"));
}

TEST(NewPaths, CleansTheJoinedPathsButKeepsTheBaseAsGiven) {
  struct Case {
    const char* base;
    const char* config;
    const char* state;
  };
  // In the second row ".." cancels "x"; in the last it has no name before it to cancel, so it
  // stays.
  const Case cases[] = {
      {"/data//agent/./", "/data/agent/config.json", "/data/agent/state/agent.json"},
      {"/data/x/../agent", "/data/agent/config.json", "/data/agent/state/agent.json"},
      {".", "config.json", "state/agent.json"},
      {"./rel", "rel/config.json", "rel/state/agent.json"},
      {"../up", "../up/config.json", "../up/state/agent.json"},
  };
  for (const Case& c : cases) {
    Paths p = NewPaths(c.base);
    // Base must come back uncleaned: "/data//agent/./" keeps its "." element, while Config below
    // it loses it.
    EXPECT_EQ(p.Base, fs::path(c.base)) << c.base;
    EXPECT_EQ(p.Config, fs::path(c.config)) << c.base;
    EXPECT_EQ(p.State, fs::path(c.state)) << c.base;
  }
}

// With no base the names must stay relative: "config.json", not "/config.json" at the root.
TEST(NewPaths, EmptyBaseGivesRelativePaths) {
  Paths p = NewPaths("");
  EXPECT_EQ(p.Base, fs::path());
  EXPECT_EQ(p.Config, fs::path("config.json"));
  EXPECT_EQ(p.StateDir, fs::path("state"));
  EXPECT_EQ(p.State, fs::path("state/agent.json"));
  EXPECT_EQ(p.CertChain, fs::path("state/agent-chain.pem"));
  EXPECT_EQ(p.Token, fs::path("state/enroll.token"));
  EXPECT_EQ(p.Setup, fs::path("state/setup.json"));
  EXPECT_EQ(p.EnrollResult, fs::path("state/enroll-result.json"));
  EXPECT_EQ(p.Health, fs::path("state/health.json"));
  EXPECT_EQ(p.LogDir, fs::path("logs"));
}

TEST(ServicePaths, UsesVelistoUnderProgramData) {
  platform::FakeEnvironment env;
  // The name is set in capitals while ServicePaths asks for "ProgramData", so the lookup must
  // disregard case. The trailing separator must not show in the result.
  env.Set("PROGRAMDATA", "/srv/ProgramData/");
  EXPECT_EQ(ServicePaths(env), NewPaths("/srv/ProgramData/VELISTO"));
}

#ifdef _WIN32
// On Windows the fallback is the system's ProgramData known folder.
TEST(ServicePaths, FallsBackToTheKnownFolderWhenTheVariableIsEmptyOrUnset) {
  // The exact folder depends on the machine, so only its form is checked; the empty variable must
  // then give the same layout.
  platform::FakeEnvironment unset;
  const Paths paths = ServicePaths(unset);
  EXPECT_TRUE(paths.Base.is_absolute()) << paths.Base;
  EXPECT_EQ(paths.Base.filename(), "VELISTO");
  platform::FakeEnvironment empty;
  empty.Set("ProgramData", "");
  EXPECT_EQ(ServicePaths(empty), paths);
}
#else
// On Linux the fallback is the platform root's stand-in of ProgramData, always absolute, so
// every working directory sees the same service data.
TEST(ServicePaths, FallsBackToThePlatformsProgramDataWhenTheVariableIsEmptyOrUnset) {
  platform::FakeEnvironment unset;
  // With VLS_PLATFORM_ROOT unset too, the root is /var/lib/vls-platform.
  EXPECT_EQ(ServicePaths(unset), NewPaths("/var/lib/vls-platform/ProgramData/VELISTO"));
  platform::FakeEnvironment empty;
  empty.Set("ProgramData", "");
  empty.Set("VLS_PLATFORM_ROOT", "/srv/root");
  EXPECT_EQ(ServicePaths(empty), NewPaths("/srv/root/ProgramData/VELISTO"));
  platform::FakeEnvironment relative;
  // A relative root is resolved against the current directory, which keeps Base absolute.
  relative.Set("VLS_PLATFORM_ROOT", "rel");
  EXPECT_EQ(ServicePaths(relative).Base, fs::current_path() / "rel/ProgramData/VELISTO");
}
#endif

}  // namespace
}  // namespace vls::config
