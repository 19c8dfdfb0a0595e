#include "base/private_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

namespace vls::base {
namespace {

namespace fs = std::filesystem;

class PrivateFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vls-private-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
#ifndef _WIN32
    // With no umask, the mode a folder shows is the mode its mkdir gave it.
    saved_umask_ = ::umask(0);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    ::umask(saved_umask_);
#endif
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
#ifndef _WIN32
  mode_t saved_umask_ = 0;
#endif
};

#ifndef _WIN32
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(PrivateFoldersTest, FoldersFromTheTopDownAreMadeOwnerOnly) {
  ASSERT_FALSE(
      MakePrivateFolders(dir_ / "open" / "keys" / "software" / "machine", dir_ / "open" / "keys"));
  EXPECT_EQ(ModeOf(dir_ / "open"), 0777u);  // above the top: the default mode
  EXPECT_EQ(ModeOf(dir_ / "open" / "keys"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "open" / "keys" / "software"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "open" / "keys" / "software" / "machine"), 0700u);

  ASSERT_FALSE(MakePrivateFolders(dir_ / "data" / "state"));
  EXPECT_EQ(ModeOf(dir_ / "data"), 0777u);
  EXPECT_EQ(ModeOf(dir_ / "data" / "state"), 0700u);
}

TEST_F(PrivateFoldersTest, ExistingFoldersKeepTheirMode) {
  fs::create_directories(dir_ / "kept");
  ::chmod((dir_ / "kept").c_str(), 0750);
  ASSERT_FALSE(MakePrivateFolders(dir_ / "kept" / "new", dir_ / "kept"));
  EXPECT_EQ(ModeOf(dir_ / "kept"), 0750u);
  EXPECT_EQ(ModeOf(dir_ / "kept" / "new"), 0700u);
  ASSERT_FALSE(MakePrivateFolders(dir_ / "kept" / "new", dir_ / "kept"));
}
#endif

TEST_F(PrivateFoldersTest, RefusesAFileInTheWayAndAFolderOutsideTheTop) {
  std::ofstream(dir_ / "file") << "x";
  EXPECT_TRUE(MakePrivateFolders(dir_ / "file"));
  EXPECT_TRUE(MakePrivateFolders(dir_ / "file" / "sub", dir_));
  EXPECT_EQ(MakePrivateFolders(dir_ / "a", dir_ / "b"),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

}  // namespace
}  // namespace vls::base
