// The cases every ProxySettings backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, ProxySettingsSuite, ...).
//
// The settings themselves are the machine's: the cases only read them, and hold for whatever
// they are.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/proxy_settings.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct ProxySettingsBackend {
  std::string name;  // the instantiation's label
  // New settings; a backend that keeps them in files reads them under `root`, a fresh folder.
  std::shared_ptr<ProxySettings> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const ProxySettingsBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class ProxySettingsSuite : public ::testing::TestWithParam<ProxySettingsBackend> {
 protected:
  TempDirForTests temp_;
  std::shared_ptr<ProxySettings> settings_ = GetParam().make(temp_.path());
};

TEST_P(ProxySettingsSuite, EverySourceAnswers) {
  ASSERT_TRUE(settings_->HasCurrentUserConfig());
  auto user = settings_->CurrentUserConfig();
  ASSERT_TRUE(user) << user.error().message();
  auto machine = settings_->DefaultConfig();
  ASSERT_TRUE(machine) << machine.error().message();
  // The machine's own configuration names a proxy list, or none.
  if (machine->access_type == ProxyInfo::kAccessTypeNamedProxy) {
    EXPECT_TRUE(machine->proxy);
  } else {
    EXPECT_EQ(machine->access_type, ProxyInfo::kAccessTypeNoProxy);
  }
}

TEST_P(ProxySettingsSuite, ScriptThatCannotBeFetchedGivesNoAnswer) {
  AutoProxyOptions options;
  options.flags = AutoProxyOptions::kConfigUrl;
  options.auto_config_url = "http://127.0.0.1:1/none.pac";  // nothing listens on port 1
  auto answer = settings_->ProxyForUrl("VELISTO", "https://gw.example.test/", options,
                                       {5000, 5000, 5000, 5000});
  ASSERT_FALSE(answer);
  // One of WinHTTP's codes (ERROR_WINHTTP_*).
  EXPECT_GE(CodeOf(answer.error()).value_or(0), 12001u);
  EXPECT_LE(CodeOf(answer.error()).value_or(0), 12999u);
}

}  // namespace vls::platform
