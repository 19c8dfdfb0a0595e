/*
 * Walks one desktop object through the states of its file in turn: missing, named, blank, and
 * replaced by a folder. The same object serves throughout, which shows that nothing is remembered
 * between calls.
 */
#include "agent/internal/platform/linux/input_desktop_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

TEST(LinuxInputDesktop, NamedByItsFileUnreadableIsTheSecureDesktop) {
  TempDirForTests root;
  auto desktop = NewLinuxInputDesktop(root.path());
  EXPECT_EQ(desktop->Name().value_or(""), "Default");
  std::filesystem::create_directories(InputDesktopFile(root.path()).parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // Name() reads it.
  std::ofstream(InputDesktopFile(root.path())) << "  Winlogon \n";
  EXPECT_EQ(desktop->Name().value_or(""), "Winlogon");
  std::ofstream(InputDesktopFile(root.path())) << "\n";
  EXPECT_EQ(desktop->Name().value_or(""), "Default");
  std::filesystem::remove(InputDesktopFile(root.path()));
  std::filesystem::create_directory(InputDesktopFile(root.path()));
  auto name = desktop->Name();
  ASSERT_FALSE(name);
  EXPECT_TRUE(base::Is(name.error(), ErrAccessDenied));
}

}  // namespace
}  // namespace vls::platform
