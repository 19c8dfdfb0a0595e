/*
 * Runs the shared HostNames suite on a hosts file under the suite's own root, then checks
 * separately that the path computed for the system's file exists.
 */
#include "agent/internal/platform/windows/host_names_windows.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/host_names_suite.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

fs::path HostsFileForTests(const fs::path& root) { return root / "hosts"; }

// Uses the path that HostsFileForTests gives the suite, so both work on one file;
// NewWindowsHostNames would work on the system's own.
std::shared_ptr<HostNames> MakeHostNames(const fs::path& root) {
  return NewHostsFileNames(HostsFileForTests(root));
}

INSTANTIATE_TEST_SUITE_P(Windows, HostNamesSuite,
                         ::testing::Values(HostNamesBackend{"Windows", MakeHostNames,
                                                            HostsFileForTests}));

// Every Windows has the file, in the system folder's drivers\etc.
TEST(WindowsHostNames, TheHostsFileIsTheSystemsOwn) {
  const fs::path file = WindowsHostsFile();
  EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_EQ(file.parent_path().filename(), "etc");
  EXPECT_EQ(file.parent_path().parent_path().filename(), "drivers");
}

}  // namespace
}  // namespace vls::platform
