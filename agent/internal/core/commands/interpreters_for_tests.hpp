// The stand-in interpreters of tests/stand_ins (cmd.exe, powershell.exe) installed under a
// temporary SystemRoot, for the tests of this package that run scripts. Header-only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vls::core {

// The source tree: VLS_SOURCE_DIR (set by CTest), else the folder the build was configured
// from.
inline std::filesystem::path sourceDirForTests() {
  if (const char* dir = std::getenv("VLS_SOURCE_DIR"); dir && *dir) return dir;
#ifdef VLS_SOURCE_DIR_DEFAULT
  return VLS_SOURCE_DIR_DEFAULT;
#else
  return ".";
#endif
}

// Copies the stand-ins to <systemRoot>/System32/cmd.exe and
// <systemRoot>/System32/WindowsPowerShell/v1.0/powershell.exe; false when that fails.
inline bool installInterpreters(const std::filesystem::path& systemRoot) {
  namespace fs = std::filesystem;
  const fs::path from = sourceDirForTests() / "tests" / "stand_ins";
  const fs::path system32 = systemRoot / "System32";
  const fs::path powershellDir = system32 / "WindowsPowerShell" / "v1.0";
  std::error_code ec;
  fs::create_directories(powershellDir, ec);
  if (ec) return false;
  const auto options = fs::copy_options::overwrite_existing;
  if (!fs::copy_file(from / "cmd.exe", system32 / "cmd.exe", options, ec) || ec) return false;
  if (!fs::copy_file(from / "powershell.exe", powershellDir / "powershell.exe", options, ec) ||
      ec) {
    return false;
  }
  return true;
}

}  // namespace vls::core
