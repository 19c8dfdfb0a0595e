// The cases every SystemInfo backend passes, whatever machine it runs on. A backend's test file
// includes this header and runs them with its own backend:
// INSTANTIATE_TEST_SUITE_P(Name, SystemInfoSuite, Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/system_info.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/utf16.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct SystemInfoBackend {
  std::string name;  // the instantiation's label
  // The facts; a backend that keeps the system's settings in files has them under `root`, a
  // fresh folder.
  std::shared_ptr<SystemInfo> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const SystemInfoBackend& backend, std::ostream* out) { *out << backend.name; }

class SystemInfoSuite : public ::testing::TestWithParam<SystemInfoBackend> {
 protected:
  TempDirForTests root_;
  std::shared_ptr<SystemInfo> info_ = GetParam().make(root_.path());
};

TEST_P(SystemInfoSuite, MachineFacts) {
  auto info = info_;
  EXPECT_TRUE(info->ComputerName());
  EXPECT_GT(info->GlobalMemoryStatus()->total_physical, 0u);
  EXPECT_GT(info->TickCount64(), 0u);
  EXPECT_GE(info->LogicalProcessorCount(), 1u);
  EXPECT_TRUE(info->DnsDomain(256));
}

TEST_P(SystemInfoSuite, TheComputerNameIsTheHostNameWithoutItsDomain) {
  auto name = info_->ComputerName();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  EXPECT_EQ(name->find('.'), std::string::npos) << *name;
}

// The buffer counts UTF-16 units, the NUL included: one unit less than the domain needs fails.
TEST_P(SystemInfoSuite, ADomainThatDoesNotFitTheBufferIsAnError) {
  auto domain = info_->DnsDomain(256);
  ASSERT_TRUE(domain);
  const size_t units = base::EncodeUTF16(*domain).size() + 1;
  EXPECT_EQ(info_->DnsDomain(units).value(), *domain);
  auto cut = info_->DnsDomain(units - 1);
  ASSERT_FALSE(cut);
  EXPECT_EQ(CodeOf(cut.error()), kErrorMoreData);
}

TEST_P(SystemInfoSuite, AvailableMemoryIsPartOfTheTotal) {
  auto memory = info_->GlobalMemoryStatus();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->available_physical, 0u);
  EXPECT_LE(memory->available_physical, memory->total_physical);
}

TEST_P(SystemInfoSuite, TheTickCountNeverGoesBack) {
  const uint64_t first = info_->TickCount64();
  EXPECT_GE(info_->TickCount64(), first);
}

}  // namespace vls::platform
