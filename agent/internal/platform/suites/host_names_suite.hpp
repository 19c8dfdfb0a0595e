// The cases every HostNames backend passes. A backend's test file includes this header and runs
// them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, HostNamesSuite, Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct HostNamesBackend {
  std::string name;  // the instantiation's label
  // The names pinned by the hosts file that `hosts_file` gives for `root`, a fresh folder.
  std::shared_ptr<HostNames> (*make)(const std::filesystem::path& root);
  std::filesystem::path (*hosts_file)(const std::filesystem::path& root);
};

inline void PrintTo(const HostNamesBackend& backend, std::ostream* out) { *out << backend.name; }

class HostNamesSuite : public ::testing::TestWithParam<HostNamesBackend> {
 protected:
  TempDirForTests temp_;
};

TEST_P(HostNamesSuite, HostOverrides) {
  auto names = GetParam().make(temp_.path());
  EXPECT_FALSE(names->Override("agent.example.test"));
  WriteFileForTests(GetParam().hosts_file(temp_.path()),
                    "# test names\n127.0.0.1 agent.example.test remote.example.test # gateway\n"
                    "::1 six.example.test\n");
  EXPECT_EQ(names->Override("Agent.Example.Test.").value_or(""), "127.0.0.1");
  EXPECT_EQ(names->Override("remote.example.test").value_or(""), "127.0.0.1");
  EXPECT_EQ(names->Override("six.example.test").value_or(""), "::1");
  EXPECT_FALSE(names->Override("gateway"));
  EXPECT_FALSE(names->Override("example.test"));
}

}  // namespace vls::platform
