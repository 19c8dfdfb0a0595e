// Where the Windows programs the agent drives live: always started from these full paths, never
// looked up in PATH (a folder that a user can write to must not choose what runs as SYSTEM).
//
//   systemDir      "System32" under the variable "SystemRoot", or under "C:\Windows" when it
//                  is empty or unset
//   cmdExe         systemDir\cmd.exe
//   powershellExe  systemDir\WindowsPowerShell\v1.0\powershell.exe
//
// The environment is read at every call. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "agent/internal/platform/environment.hpp"

namespace vls::core {

inline constexpr std::string_view kDefaultSystemRoot = "C:\\Windows";

std::filesystem::path systemDir(const platform::Environment& environment);
std::filesystem::path cmdExe(const platform::Environment& environment);
std::filesystem::path powershellExe(const platform::Environment& environment);

}  // namespace vls::core
