// The stand-ins of the programs the software and Windows Update executors drive (tests/stand_ins,
// see its README.md), put where the agent looks for them, with their fixtures and records.
// Linux only: they are Python programs. Header-only.
//
//   <programFiles>/WindowsApps/Microsoft.DesktopAppInstaller_<v>_x64__8wekyb3d8bbwe/winget.exe
//   <programFiles>/winget.json, winget-calls.jsonl        its fixture and the calls it saw
//   <systemRoot>/windows-update.json, windows-update-runs.jsonl
//   <any path>/<name>.exe with uninstaller.json and uninstall-runs.jsonl beside it
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/internal/core/commands/interpreters_for_tests.hpp"

namespace vls::core {

inline constexpr std::string_view kAppInstallerPublisher = "__8wekyb3d8bbwe";

inline bool copyStandIn(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  const auto options = fs::copy_options::overwrite_existing;
  const fs::path dir = sourceDirForTests() / "tests" / "stand_ins";
  return fs::copy_file(dir / from, to, options, ec) && !ec &&
         fs::copy_file(dir / "vls_exit.py", to.parent_path() / "vls_exit.py", options, ec) && !ec;
}

// The folder of an App Installer of `version` for `arch`.
inline std::filesystem::path appInstallerDir(const std::filesystem::path& programFiles,
                                             std::string_view version,
                                             std::string_view arch = "x64") {
  return programFiles / "WindowsApps" /
         ("Microsoft.DesktopAppInstaller_" + std::string(version) + "_" + std::string(arch) +
          std::string(kAppInstallerPublisher));
}

// Installs winget.exe in the App Installer folder of `version`; its path, or empty on failure.
inline std::filesystem::path installWinget(const std::filesystem::path& programFiles,
                                           std::string_view version,
                                           std::string_view arch = "x64") {
  std::filesystem::path exe = appInstallerDir(programFiles, version, arch) / "winget.exe";
  return copyStandIn("winget.exe", exe) ? exe : std::filesystem::path();
}

// Installs the uninstaller stand-in as `exe`.
inline bool installUninstaller(const std::filesystem::path& exe) {
  return copyStandIn("uninstaller.exe", exe);
}

inline void writeText(const std::filesystem::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The JSON objects of a record file, one per line; none when it does not exist.
inline std::vector<boost::json::object> readRecords(const std::filesystem::path& file) {
  std::vector<boost::json::object> out;
  std::istringstream lines(readText(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
  }
  return out;
}

inline std::vector<std::string> strings(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

}  // namespace vls::core
