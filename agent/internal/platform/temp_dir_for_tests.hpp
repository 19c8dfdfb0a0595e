// A temporary folder for tests, removed with everything in it when the object is destroyed, and
// the writing of a file into it. Header-only, for the *_test.cpp files of every package.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/random.hpp"

namespace vls::platform {

// A name no other test process picks: 16 hexadecimal digits from the system's random source
// (std::random_device repeats itself from process to process under mingw).
inline std::string RandomNameForTests() {
  base::Result<std::string> hex = base::RandomHex(8);
  return hex ? *hex : std::string("0000000000000000");
}

class TempDirForTests {
 public:
  TempDirForTests() {
#ifdef _WIN32
    // No mkdtemp: a random name, made with create_directory, which fails when it exists.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("vls-platform-" + RandomNameForTests());
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "vls-platform-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
#endif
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

// Writes `text` to the file `path`, making its missing folders first.
inline void WriteFileForTests(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vls::platform
