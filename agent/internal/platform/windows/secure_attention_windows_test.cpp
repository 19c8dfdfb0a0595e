// SendSAS on Windows, found in sas.dll at run time. What a Send does cannot be watched from a test
// process: see send_unobservable below.
#include "agent/internal/platform/windows/secure_attention_windows.hpp"

#include <windows.h>
//
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/internal/platform/suites/secure_attention_suite.hpp"
#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/wine_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Finds out whether the function exists without going through the backend, so that the suite has
// an independent answer.
bool SystemHasSendSas(const fs::path&) {
  // The flag limits the search to System32, so a sas.dll beside the test program is not picked up.
  HMODULE sas = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool found = sas != nullptr && GetProcAddress(sas, "SendSAS") != nullptr;
  // Only the yes or no outlives the library: the function's address would be invalid after this.
  if (sas) FreeLibrary(sas);
  return found;
}

std::string SendUnobservable() {
  if (RunsUnderWine()) {
    return "wine's sas.dll exports SendSAS unimplemented: a call raises an exception that ends "
           "the process";
  }
  return "SendSAS shows the secure desktop only when a service of the local system (or a "
         "program with UI access) calls it, as the policy allows: this test process is neither";
}

// The attention and input desktop backends are given as factories that ignore the path, as the
// Windows ones need no directory. SendUnobservable is passed uncalled, so its check for wine runs
// when the suite asks.
INSTANTIATE_TEST_SUITE_P(
    Windows, SecureAttentionSuite,
    ::testing::Values(SecureAttentionBackend{
        "Windows", [](const fs::path&) { return NewWindowsSecureAttention(); },
        [](const fs::path&) { return NewWindowsInputDesktop(); }, SystemHasSendSas,
        [](const fs::path&) { return false; }, SendUnobservable}));

}  // namespace
}  // namespace vls::platform
