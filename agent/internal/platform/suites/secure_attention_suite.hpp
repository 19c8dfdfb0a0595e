// The cases every SecureAttention backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, SecureAttentionSuite,
// Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/secure_attention.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it. A backend that keeps files puts them under
// `root`, a fresh folder for each case.
struct SecureAttentionBackend {
  std::string name;  // the instantiation's label
  std::shared_ptr<SecureAttention> (*make)(const std::filesystem::path& root);
  std::shared_ptr<InputDesktop> (*input_desktop)(const std::filesystem::path& root);
  // Whether the system has SendSAS, found without the backend.
  bool (*system_has_it)(const std::filesystem::path& root);
  // Takes SendSAS away from the backends made afterwards; false when this system cannot.
  bool (*take_away)(const std::filesystem::path& root);
  // Why this process cannot see what a Send does; "" when it can.
  std::string (*send_unobservable)();
};

inline void PrintTo(const SecureAttentionBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class SecureAttentionSuite : public ::testing::TestWithParam<SecureAttentionBackend> {
 protected:
  TempDirForTests root_;
};

TEST_P(SecureAttentionSuite, AvailableWhenTheSystemHasIt) {
  EXPECT_EQ(GetParam().make(root_.path())->Available(), GetParam().system_has_it(root_.path()));
}

TEST_P(SecureAttentionSuite, WithoutItASendIsNotSupportedAndShowsNothing) {
  std::shared_ptr<SecureAttention> sas = GetParam().make(root_.path());
  if (sas->Available()) {
    if (!GetParam().take_away(root_.path())) {
      GTEST_SKIP() << "SendSAS cannot be taken away from this system";
    }
    sas = GetParam().make(root_.path());
  }
  EXPECT_FALSE(sas->Available());
  base::Error err = sas->Send(false);
  EXPECT_TRUE(base::Is(err, ErrNotSupported)) << err.message();
  auto input = GetParam().input_desktop(root_.path())->Name();
  EXPECT_EQ(input.value_or("unreadable"), kDefaultDesktop);
}

TEST_P(SecureAttentionSuite, ASendShowsTheSecureDesktop) {
  std::shared_ptr<SecureAttention> sas = GetParam().make(root_.path());
  if (!sas->Available()) GTEST_SKIP() << "this system has no SendSAS";
  if (std::string why = GetParam().send_unobservable(); !why.empty()) GTEST_SKIP() << why;
  std::shared_ptr<InputDesktop> input = GetParam().input_desktop(root_.path());
  ASSERT_EQ(input->Name().value_or("unreadable"), kDefaultDesktop);
  base::Error err = sas->Send(false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(input->Name().value_or("unreadable"), kWinlogonDesktop);
}

}  // namespace vls::platform
