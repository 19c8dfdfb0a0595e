// Paths from and to the UTF-8 text the program keeps everywhere else. On Windows a path made from
// a narrow string reads it in the C runtime's code page, not as UTF-8, so "C:\Users\Hélène"
// would name another folder: every path built from text (environment, registry, command line,
// configuration) goes through TextPath. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vls::base {

// The path that the UTF-8 `text` names.
std::filesystem::path TextPath(std::string_view text);

// The UTF-8 text of `path`.
std::string PathText(const std::filesystem::path& path);

}  // namespace vls::base
