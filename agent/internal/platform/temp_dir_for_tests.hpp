// A temporary folder for tests, removed with everything in it when the object is destroyed.
// Header-only, for the *_test.cpp files of this package.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vls::platform {

class TempDirForTests {
 public:
  TempDirForTests() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vls-platform-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDirForTests() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDirForTests(const TempDirForTests&) = delete;
  TempDirForTests& operator=(const TempDirForTests&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vls::platform
