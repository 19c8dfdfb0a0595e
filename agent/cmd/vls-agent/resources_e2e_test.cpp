// The executable's resources on Windows: the "APP" icon its windows load, and the manifest that
// asks for version 6 of the common controls (the cue banner of edits needs it).
#ifdef _WIN32
// First: Asio brings winsock2.h, which must come before windows.h.
#include "agent/cmd/vls-agent/child_process_for_tests.hpp"
//
#include <windows.h>
//
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/internal/platform/windows/user_interface_windows.hpp"

namespace {

// The executable loaded for its resources only (none of its code runs).
class ExecutableResources : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_, nullptr) << GetLastError(); }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  std::string Manifest() const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes), SizeofResource(module_, found));
  }

  HMODULE module_ = LoadLibraryExW(vls::testing::AgentPath().wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
};

TEST_F(ExecutableResources, TheAppIconIsAGroupIconTheWindowsCanLoad) {
  EXPECT_NE(FindResourceW(module_, L"APP", MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
  auto ui = vls::platform::NewWindowsUserInterface();
  const auto instance =
      static_cast<vls::platform::Hinstance>(reinterpret_cast<std::uintptr_t>(module_));
  EXPECT_NE(ui->LoadIcon(instance, "APP"), vls::platform::Hicon{});
  EXPECT_EQ(ui->LoadIcon(instance, "NOPE"), vls::platform::Hicon{});
}

TEST_F(ExecutableResources, TheManifestAsksForCommonControls6AndNoDpiAwareness) {
  const std::string manifest = Manifest();
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos) << manifest;
}

}  // namespace
#endif
